// The integer rectangle of all placement on the wall, with a normalised sub-range (the part
// of an image or texture it shows) and a rotation in quarter turns.
#ifndef VORA_RECT_H
#define VORA_RECT_H

// Quarter turns counter-clockwise, with y growing upward.
enum voraRotation : int { VORA_ROT_0 = 0, VORA_ROT_90 = 1, VORA_ROT_180 = 2, VORA_ROT_270 = 3 };

voraRotation operator+(voraRotation a, voraRotation b);
voraRotation operator-(voraRotation a, voraRotation b);

// (x, y) is the bottom-left corner; wall coordinates grow to the right and upward.
// Operations that would divide by a zero size refuse and leave the rectangle unchanged.
struct voraRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    float left = 0.0f;
    float right = 1.0f;
    float bottom = 0.0f;
    float top = 1.0f;
    voraRotation rotation = VORA_ROT_0;

    voraRect& operator+=(const voraRect& other);
    voraRect operator+(const voraRect& other) const;
    // x, y, width and height divided by factor and rounded; default boundaries, rotation 0.
    voraRect operator/(float factor) const;
    // Boundaries become this rectangle's position inside o.
    voraRect& operator/=(const voraRect& o);
    voraRect operator/(const voraRect& o) const;
    // The part of this rectangle that p's boundaries select.
    voraRect operator*(const voraRect& p) const;
    voraRect& operator*=(const voraRect& p);

    void updateBoundary();
    void updateBoundary(const voraRect& other);
    // Scales width and height about the centre.
    void scale(float factor);
    // Scales the boundaries: left and right by sx, bottom and top by sy.
    void scale(float sx, float sy);
    void shrink(float dx, float dy);
    void translate(int dx, int dy);
    void translate(const voraRect& by);
    void moveOrigin(const voraRect& origin);
    void locate();
    // Boundaries become this rectangle's position inside o, seen in o's rotation; -1 when o has
    // no size.
    int normalize(const voraRect& o);
    // Boundaries divided by w and h; -1 when either is 0.
    int normalize(float w, float h);
    // Adds r to the rotation; quarter and three-quarter turns also turn about the centre.
    void rotate(voraRotation r);

    bool isInRect(int px, int py);
    bool isInRect(float px, float py);
    bool isInRect(voraRect& other);

    // Shared pixel range of x..x+width-1 and start..start+length-1, written to out.
    bool isOverLapX(int start, int length, voraRect& out) const;
    bool isOverLapY(int start, int length, voraRect& out) const;
    bool isOverLap(const voraRect& r, voraRect& out) const;
    bool isOverLap(const voraRect& r) const;
    // Intersections of the boundary ranges, written to out's boundaries.
    bool isOverLapX(float low, float high, voraRect& out) const;
    bool isOverLapY(float low, float high, voraRect& out) const;
    bool isOverLap(float l, float r, float b, float t, voraRect& out) const;
    // Side of r sticking out of this rectangle by more than fraction of r's size: 0 left,
    // 1 right, 2 bottom, 3 top, 4 none.
    int isOverLap(const voraRect& r, float fraction) const;
    // Intersection with r; false and unchanged when they share no pixel.
    bool crop(const voraRect& r);

    // Texture coordinate of corner 0..3 (bottom-left, bottom-right, top-right, top-left on the
    // screen), turned by the rotation.
    void genTexCoord(int corner, float& s, float& t) const;

    // "%d %d %d %d %f %f %f %f": x, y, width, height, left, right, bottom, top.
    int sprintRect(char* text, int size) const;
    // Reads that text back; 0, or -1 when it holds fewer than eight values.
    int sscanRect(const char* text);
};

#endif
