// One TrueType font at one point size, drawn as one texture per printable ASCII glyph.
// Glyphs are rendered on first use, which needs the window to exist.
#pragma once
#include <GL/glew.h>
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

// Colour of the draw objects' text and backgrounds: red, green, blue, each used as a byte.
struct WIDGET_color {
    int r = 255, g = 255, b = 255;
};

struct fontGlyph {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    SDL_Surface* surface = nullptr;
    GLuint texture = 0;
    float texCoord[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

class Font
{
  public:
    int height = 0, ascent = 0, descent = 0, lineSkip = 0;
    fontGlyph glyphs[128];
    int fontSize = 0;
    TTF_Font* font = nullptr;
    SDL_Color color;
    static int initCounter;

    explicit Font(int pointSize);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    void initFont();
    int getHeight() const { return height; }
    int getLineSkip() const { return lineSkip; }
    // The smallest power of two not below n (1 for n up to 1).
    static int power_of_two(int n);
    // Uploads a glyph surface into a power-of-two texture; writes left, top, right, bottom.
    static GLuint SDL_GL_LoadTexture(SDL_Surface* surface, float* texCoord);
    void loadChar(char c);
    void drawText(char const* text, int x, int y, float z, WIDGET_color colour, int alpha);
    // Width and height of the text as one line (newlines are not counted).
    void textSize(char const* text, SDL_Rect* size);
    // "%s/fonts/Vera.ttf" with the installation directory.
    static std::string fontPath();
};
