// Rectangle arithmetic for placing windows, tiles and textures on the wall.
#include "voraRect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "voraUtil.h"

// Holds a rectangle in two forms: integer position and size, and float edges. Neither follows the
// other by itself: updateBoundary copies the integers to the edges, normalize and operator/= turn
// them into fractions of another rectangle, and operator* and locate lead back to pixels. The
// overlap tests taking ints use the first form and those taking floats the second, so a caller
// must have brought the form it uses up to date. Rotations count quarter turns modulo four.
voraRotation operator+(voraRotation a, voraRotation b) { return (voraRotation)((((int)a + (int)b) % 4 + 4) % 4); }
// In C++ -1 % 4 is -1, so 4 is added before the second remainder: 0 - 1 gives 3.
voraRotation operator-(voraRotation a, voraRotation b) { return (voraRotation)((((int)a - (int)b) % 4 + 4) % 4); }

namespace
{

// Holds the value at the int limits where a plain cast would change it. The lowest int is written
// as a difference because 2147483648 does not fit an int.
int clampInt(long long value)
{
    if (value > 2147483647LL)
        return 2147483647;
    if (value < -2147483648LL)
        return -2147483647 - 1;
    return (int)value;
}

// Shared part of the inclusive pixel ranges; false when there is none.
bool overlapRange(long long a, long long aLength, long long b, long long bLength, int& start, int& length)
{
    // Both ends are pixels that belong to the range. Start 0 with length 10 and start 8 with
    // length 5 share pixels 8 to 9, a length of 2; ranges that only touch share none.
    long long low = std::max(a, b);
    long long high = std::min(a + aLength - 1, b + bLength - 1);
    if (aLength <= 0 || bLength <= 0 || low > high)
        return false;
    start = (int)low;
    length = (int)(high - low + 1);
    return true;
}

}  // namespace

voraRect& voraRect::operator+=(const voraRect& o)
{
    x += o.x;
    y += o.y;
    width += o.width;
    height += o.height;
    return *this;
}

voraRect voraRect::operator+(const voraRect& o) const
{
    voraRect sum = *this;
    sum += o;
    return sum;
}

// The result starts as a new rectangle, so the edges and rotation of this one are not carried
// over.
voraRect voraRect::operator/(float factor) const
{
    voraRect result;
    if (factor == 0.0f || !std::isfinite(factor)) {
        vora::printLog("voraRect::operator/ : invalid factor %f", factor);
        return result;
    }
    result.x = vora::round((double)x / factor);
    result.y = vora::round((double)y / factor);
    result.width = vora::round((double)width / factor);
    result.height = vora::round((double)height / factor);
    return result;
}

// Changes only the edges and ignores o's rotation, which normalize takes into account. With x 50
// and width 100 against an o at 0 of width 200, left becomes 0.25 and right 0.75.
voraRect& voraRect::operator/=(const voraRect& o)
{
    if (o.width <= 0 || o.height <= 0) {
        vora::printLog("voraRect::operator/= : rectangle of size %d x %d", o.width, o.height);
        return *this;
    }
    // Sums in double so that huge coordinates cannot overflow int; divisions in float.
    float w = (float)o.width, h = (float)o.height;
    double rx = x, ry = y;
    left = (float)(rx - o.x) / w;
    right = (float)(rx + width - o.x) / w;
    bottom = (float)(ry - o.y) / h;
    top = (float)(ry + height - o.y) / h;
    return *this;
}

voraRect voraRect::operator/(const voraRect& o) const
{
    voraRect result = *this;
    result /= o;
    return result;
}

// Takes p's edges as fractions of this rectangle. The size is the difference of two rounded edges,
// so neighbours leave no gap: a width of 100 cut in thirds gives 33, 34 and 33.
voraRect voraRect::operator*(const voraRect& p) const
{
    voraRect result;
    long long px = vora::round((double)p.left * width), py = vora::round((double)p.bottom * height);
    result.width = clampInt(vora::round((double)p.right * width) - px);
    result.height = clampInt(vora::round((double)p.top * height) - py);
    result.x = clampInt(px + x);
    result.y = clampInt(py + y);
    return result;
}

// The whole object is replaced, so its edges and rotation become those of a new rectangle.
voraRect& voraRect::operator*=(const voraRect& p)
{
    *this = *this * p;
    return *this;
}

// Right and top lie one past the last pixel: x 10 with width 5 gives edges 10 and 15.
void voraRect::updateBoundary()
{
    left = (float)x;
    right = (float)x + (float)width;
    bottom = (float)y;
    top = (float)y + (float)height;
}

void voraRect::updateBoundary(const voraRect& o)
{
    left = (float)o.x;
    right = (float)o.x + (float)o.width;
    bottom = (float)o.y;
    top = (float)o.y + (float)o.height;
}

// Keeps the centre in place: x 0 and width 100 with factor 0.5 give width 50 and x 25. The edges
// are not updated.
void voraRect::scale(float factor)
{
    int newWidth = vora::round((double)width * factor);
    int newHeight = vora::round((double)height * factor);
    x += width / 2 - newWidth / 2;
    y += height / 2 - newHeight / 2;
    width = newWidth;
    height = newHeight;
}

// Scales the edges about the origin, so they move as well as change their distance.
void voraRect::scale(float sx, float sy)
{
    left *= sx;
    right *= sx;
    bottom *= sy;
    top *= sy;
}

// Each side moves in by the amount, so the distance from left to right falls by 2 * dx.
void voraRect::shrink(float dx, float dy)
{
    left += dx;
    right -= dx;
    bottom += dy;
    top -= dy;
}

void voraRect::translate(int dx, int dy)
{
    x += dx;
    y += dy;
}

void voraRect::translate(const voraRect& by) { translate(by.x, by.y); }

void voraRect::moveOrigin(const voraRect& origin)
{
    x -= origin.x;
    y -= origin.y;
}

void voraRect::locate()
{
    if (right == left || top == bottom) {
        vora::printLog("voraRect::locate : empty boundary range");
        return;
    }
    x = vora::round((double)width * left / (right - left));
    y = vora::round((double)height * bottom / (top - bottom));
}

// Expresses this rectangle's edges as fractions of o, along axes turned by o's rotation. Position
// and size stay as they are.
int voraRect::normalize(const voraRect& o)
{
    if (o.width <= 0 || o.height <= 0) {
        vora::printLog("voraRect::normalize : rectangle of size %d x %d", o.width, o.height);
        return -1;
    }
    // Differences in double so that huge coordinates cannot overflow; divisions in float.
    float w = (float)o.width, h = (float)o.height;
    double rx = x, ry = y, ox = o.x, oy = o.y;
    switch (o.rotation) {
    case VORA_ROT_0:
        left = (float)(rx - ox) / w;
        right = (float)(rx + width - ox) / w;
        bottom = (float)(ry - oy) / h;
        top = (float)(ry + height - oy) / h;
        break;
    // x and y trade roles here. In an o at 0 of width 100, x 10 with width 20 gives bottom 0.7 and
    // top 0.9, so the side at low x ends up on top.
    case VORA_ROT_90:
        left = (float)(ry - oy) / h;
        right = (float)(ry + height - oy) / h;
        bottom = (float)(ox + o.width - rx - width) / w;
        top = (float)(ox + o.width - rx) / w;
        break;
    // Both axes are measured from the far side, and the rectangle's far edge gives left and
    // bottom, which keeps them below right and top.
    case VORA_ROT_180:
        left = (float)(ox + o.width - rx - width) / w;
        right = (float)(ox + o.width - rx) / w;
        bottom = (float)(oy + o.height - ry - height) / h;
        top = (float)(oy + o.height - ry) / h;
        break;
    case VORA_ROT_270:
        left = (float)(oy + o.height - ry - height) / h;
        right = (float)(oy + o.height - ry) / h;
        bottom = (float)(rx - ox) / w;
        top = (float)(rx + width - ox) / w;
        break;
    }
    return 0;
}

// Divides the edges in place, so they must hold pixel values beforehand; a second call would
// divide them again.
int voraRect::normalize(float w, float h)
{
    if (w == 0.0f || h == 0.0f) {
        printf("Can't divide by 0 : fail to normalize rect\n");
        return -1;
    }
    left /= w;
    right /= w;
    bottom /= h;
    top /= h;
    return 0;
}

// Turns about the centre: 100 x 40 at 0, 0 becomes 40 x 100 at 30, -30. The shifts need the old
// sides, so the swap comes last.
void voraRect::rotate(voraRotation r)
{
    rotation = rotation + r;
    if (r == VORA_ROT_90 || r == VORA_ROT_270) {
        x += width / 2 - height / 2;
        y += height / 2 - width / 2;
        std::swap(width, height);
    }
}

// The far edges are left out, so windows side by side do not both claim a pixel: x 0 with width 10
// holds 0 to 9.
bool voraRect::isInRect(int px, int py)
{
    return (long long)x <= px && (long long)px < (long long)x + width && (long long)y <= py &&
           (long long)py < (long long)y + height;
}

// Counts the right and top edges as inside, unlike the int version, and overwrites any fractions
// held in the edges.
bool voraRect::isInRect(float px, float py)
{
    updateBoundary();
    return left <= px && px <= right && bottom <= py && py <= top;
}

// Recomputes the edges of both rectangles, so other changes too.
bool voraRect::isInRect(voraRect& other)
{
    updateBoundary();
    other.updateBoundary();
    return left <= other.left && other.right <= right && bottom <= other.bottom && other.top <= top;
}

bool voraRect::isOverLapX(int start, int length, voraRect& out) const
{
    int sharedStart, sharedLength;
    if (!overlapRange(x, width, start, length, sharedStart, sharedLength))
        return false;
    out.x = sharedStart;
    out.width = sharedLength;
    return true;
}

bool voraRect::isOverLapY(int start, int length, voraRect& out) const
{
    int sharedStart, sharedLength;
    if (!overlapRange(y, height, start, length, sharedStart, sharedLength))
        return false;
    out.y = sharedStart;
    out.height = sharedLength;
    return true;
}

// Works on a copy, so a match in x followed by a miss in y leaves out untouched.
bool voraRect::isOverLap(const voraRect& r, voraRect& out) const
{
    voraRect shared = out;
    if (!isOverLapX(r.x, r.width, shared) || !isOverLapY(r.y, r.height, shared))
        return false;
    out = shared;
    return true;
}

bool voraRect::isOverLap(const voraRect& r) const
{
    voraRect unused;
    return isOverLap(r, unused);
}

// Compares the stored edges as they are, so both sides must be in the same units. Edges that only
// touch do not overlap.
bool voraRect::isOverLapX(float low, float high, voraRect& out) const
{
    float sharedLow = std::max(left, low), sharedHigh = std::min(right, high);
    if (!(sharedLow < sharedHigh))
        return false;
    out.left = sharedLow;
    out.right = sharedHigh;
    return true;
}

bool voraRect::isOverLapY(float low, float high, voraRect& out) const
{
    float sharedLow = std::max(bottom, low), sharedHigh = std::min(top, high);
    if (!(sharedLow < sharedHigh))
        return false;
    out.bottom = sharedLow;
    out.top = sharedHigh;
    return true;
}

bool voraRect::isOverLap(float l, float r, float b, float t, voraRect& out) const
{
    voraRect shared = out;
    if (!isOverLapX(l, r, shared) || !isOverLapY(b, t, shared))
        return false;
    out = shared;
    return true;
}

// Tells on which side r sticks out by more than fraction of its own size: 0 low x, 1 high x, 2 low
// y, 3 high y, 4 none. With this at x 0 of width 100, an r at x 80 of width 50 sticks out by 30 /
// 50 = 0.6, so a fraction of 0.5 gives 1 if y is within bounds.
int voraRect::isOverLap(const voraRect& r, float fraction) const
{
    if (r.width <= 0 || r.height <= 0)
        return 4;
    float horizontal = 0.0f, vertical = 0.0f;
    int hSide = 4, vSide = 4;
    if (r.x < x) {
        horizontal = (float)((long long)x - r.x) / (float)r.width;
        hSide = 0;
    }
    if ((long long)r.x + r.width > (long long)x + width) {
        float sticking = (float)((long long)r.x + r.width - x - width) / (float)r.width;
        if (sticking > horizontal) {
            horizontal = sticking;
            hSide = 1;
        }
    }
    if (r.y < y) {
        vertical = (float)((long long)y - r.y) / (float)r.height;
        vSide = 2;
    }
    if ((long long)r.y + r.height > (long long)y + height) {
        float sticking = (float)((long long)r.y + r.height - y - height) / (float)r.height;
        if (sticking > vertical) {
            vertical = sticking;
            vSide = 3;
        }
    }
    int side = horizontal > fraction ? hSide : 4;
    // When both directions pass the limit the larger share wins, and a tie goes to the horizontal
    // side.
    if (vertical > fraction && (horizontal <= fraction || vertical > horizontal))
        side = vSide;
    return side;
}

// Takes over only position and size, so the edges keep their earlier values.
bool voraRect::crop(const voraRect& r)
{
    voraRect shared = *this;
    if (!isOverLap(r, shared))
        return false;
    x = shared.x;
    y = shared.y;
    width = shared.width;
    height = shared.height;
    return true;
}

void voraRect::genTexCoord(int corner, float& s, float& t) const
{
    // Corner order per rotation: which of (l,b), (r,b), (r,t), (l,t) each screen corner takes.
    static const int cornerOf[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}};
    if (corner < 0 || corner > 3 || rotation < 0 || rotation > 3)
        return;
    // The row is the rotation and the column the corner: rotation 1 with corner 0 picks entry 3,
    // which is left and top.
    switch (cornerOf[rotation][corner]) {
    case 0:
        s = left;
        t = bottom;
        break;
    case 1:
        s = right;
        t = bottom;
        break;
    case 2:
        s = right;
        t = top;
        break;
    case 3:
        s = left;
        t = top;
        break;
    }
}

int voraRect::sprintRect(char* text, int size) const
{
    if (text == nullptr || size <= 0)
        return -1;
    int length = snprintf(text, size, "%d %d %d %d %f %f %f %f", x, y, width, height, left, right, bottom, top);
    // snprintf returns the length it wanted, so cut text is reported by what was kept: 40 wanted
    // in a size of 20 gives 19.
    return length < size ? length : size - 1;
}

int voraRect::sscanRect(const char* text)
{
    if (text == nullptr)
        return -1;
    // Reading into a copy means that text ending after five values changes nothing. Rotation is
    // not in the text and keeps its value.
    voraRect read = *this;
    if (sscanf(text, "%d %d %d %d %f %f %f %f", &read.x, &read.y, &read.width, &read.height, &read.left, &read.right,
               &read.bottom, &read.top) != 8)
        return -1;
    *this = read;
    return 0;
}
