// Glyph textures and text drawing for the draw objects' labels and tooltips.
// The TrueType library is set up with the first font and shut down with the last.
#include "Font.h"

#include <cstdio>
#include <cstdlib>

// Draws text as one textured quad per character, for the printable ASCII codes 32 to 126. A glyph
// is rendered on first use by loadChar, which passes the surface to SDL_GL_LoadTexture and caches
// both until the font is destroyed; drawText and textSize go through that cache. This counter of
// live fonts is shared by all instances without a lock, so fonts have to be created and destroyed
// on one thread. Loading, drawing and destroying glyphs also need the OpenGL context current.
int Font::initCounter = 0;

std::string Font::fontPath()
{
    const char* dir = getenv("VORA_DIRECTORY");
    // A std::string can't be built from a null pointer, so an unset variable becomes an empty
    // prefix and the path then starts at the root directory.
    std::string path = dir ? dir : "";
    path += "/fonts/Vera.ttf";
    return path;
}

Font::Font(int pointSize) : fontSize(pointSize)
{
    if (initCounter == 0 && TTF_Init() < 0)
        fprintf(stderr, "\nCan't init sdl_ttf !?\n");
    // Counted even when the font file fails to open, because the destructor always takes one off.
    initCounter++;
    initFont();
}

Font::~Font()
{
    for (int c = 32; c <= 126; c++) {
        if (glyphs[c].surface)
            SDL_FreeSurface(glyphs[c].surface);
        if (glyphs[c].texture)
            glDeleteTextures(1, &glyphs[c].texture);
    }
    // The font has to be closed before TTF_Quit shuts down the library that owns its data.
    if (font)
        TTF_CloseFont(font);
    initCounter--;
    if (initCounter == 0)
        TTF_Quit();
}

void Font::initFont()
{
    std::string path = fontPath();
    font = TTF_OpenFont(path.c_str(), fontSize);
    // A missing file isn't fatal: font stays null, and loadChar and drawText then return without
    // doing anything.
    if (!font) {
        printf("\nCan't open font file");
        fflush(stdout);
    }
    // Glyphs are rendered white so that, with OpenGL's default texture mode, the colour set in
    // drawText multiplies through unchanged and one cached texture serves all colours.
    color.r = 255;
    color.g = 255;
    color.b = 255;
    color.unused = 0;
    if (font) {
        height = TTF_FontHeight(font);
        ascent = TTF_FontAscent(font);
        descent = TTF_FontDescent(font);
        lineSkip = TTF_FontLineSkip(font);
    }
    for (int c = 32; c <= 126; c++) {
        // A null surface marks a glyph as not loaded yet; loadChar, drawText and the destructor
        // all rely on it.
        glyphs[c].surface = nullptr;
        glyphs[c].texture = 0;
    }
}

int Font::power_of_two(int n)
{
    int value = 1;
    while (value < n && value < (1 << 30))
        value <<= 1;
    return value;
}

// Pads the glyph at the right and bottom to power-of-two sides and sets texCoord to the used part.
// A 10x19 surface goes into 16x32, so the right edge is 10/16 = 0.625 and the bottom 19/32 =
// 0.59375. Gives 0 when the padded image can't be made.
GLuint Font::SDL_GL_LoadTexture(SDL_Surface* surface, float* texCoord)
{
    int w = power_of_two(surface->w);
    int h = power_of_two(surface->h);
    texCoord[0] = 0.0f;
    texCoord[1] = 0.0f;
    texCoord[2] = (float)surface->w / w;
    texCoord[3] = (float)surface->h / h;

    SDL_Surface* image = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    if (!image)
        return 0;
    if (surface->flags & SDL_SRCALPHA) {
        // With alpha blending on, SDL would mix the glyph into the empty image and leave the
        // image's alpha untouched. Switching it off copies the alpha channel as it is; the
        // surface's own settings are put back afterwards.
        Uint32 savedFlags = surface->flags & (SDL_SRCALPHA | SDL_RLEACCELOK);
        Uint8 savedAlpha = surface->format->alpha;
        SDL_SetAlpha(surface, 0, 0);
        SDL_Rect area = {0, 0, (Uint16)surface->w, (Uint16)surface->h};
        SDL_BlitSurface(surface, &area, image, &area);
        SDL_SetAlpha(surface, savedFlags, savedAlpha);
    } else {
        SDL_Rect area = {0, 0, (Uint16)surface->w, (Uint16)surface->h};
        SDL_BlitSurface(surface, &area, image, &area);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The default minifying filter expects mipmaps; none are uploaded, so without this line the
    // texture would be incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // SDL may pad its rows, so the row length is given in pixels as pitch / 4. It is reset after
    // the upload because the setting is global and would skew later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, image->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    SDL_FreeSurface(image);
    return texture;
}

void Font::loadChar(char c)
{
    int code = (unsigned char)c;
    if (code < 32 || code > 126 || !font || glyphs[code].surface)
        return;
    fontGlyph& glyph = glyphs[code];
    // The metrics are read before rendering, so the advance is valid even when a later step fails;
    // the surface then stays null and the next call tries again.
    TTF_GlyphMetrics(font, (Uint16)code, &glyph.minx, &glyph.maxx, &glyph.miny, &glyph.maxy, &glyph.advance);
    char letter[2] = {c, '\0'};
    SDL_Surface* rendered = TTF_RenderText_Blended(font, letter, color);
    if (!rendered)
        return;
    SDL_Surface* converted = SDL_DisplayFormatAlpha(rendered);
    SDL_FreeSurface(rendered);
    if (!converted)
        return;
    glyph.surface = converted;
    glyph.texture = SDL_GL_LoadTexture(converted, glyph.texCoord);
}

// Leaves texturing enabled and the colour and last texture bound. Blending isn't switched on here,
// so alpha only has an effect if the caller has enabled it.
void Font::drawText(char const* text, int x, int y, float z, WIDGET_color colour, int alpha)
{
    if (!text || !font)
        return;
    glEnable(GL_TEXTURE_2D);
    glColor4ub((GLubyte)colour.r, (GLubyte)colour.g, (GLubyte)colour.b, (GLubyte)alpha);
    int penX = x, penY = y;
    for (const char* p = text; *p; p++) {
        int code = (unsigned char)*p;
        if (code == '\n') {
            penX = x;
            penY += lineSkip;
            continue;
        }
        if (code < 32 || code > 126)
            continue;
        loadChar(*p);
        fontGlyph& glyph = glyphs[code];
        if (glyph.surface) {
            int w = glyph.surface->w, h = glyph.surface->h;
            float left = glyph.texCoord[0], top = glyph.texCoord[1];
            float right = glyph.texCoord[2], bottom = glyph.texCoord[3];
            glBindTexture(GL_TEXTURE_2D, glyph.texture);
            glBegin(GL_TRIANGLE_STRIP);
            glTexCoord2f(left, top);
            // The top of the texture goes to the larger y, so the text stands upright where y
            // grows upwards, with y as the lower edge of the first line.
            glVertex3f((float)(penX + glyph.minx), (float)(penY + h), z);
            glTexCoord2f(right, top);
            glVertex3f((float)(penX + glyph.minx + w), (float)(penY + h), z);
            glTexCoord2f(left, bottom);
            glVertex3f((float)(penX + glyph.minx), (float)penY, z);
            glTexCoord2f(right, bottom);
            glVertex3f((float)(penX + glyph.minx + w), (float)penY, z);
            glEnd();
        }
        // The pen also moves on for a glyph that couldn't be loaded, leaving a gap of its width.
        penX += glyph.advance;
    }
}

// Measures the text as a single line: newlines are skipped like other unprintable codes and the
// height is always one font height.
void Font::textSize(char const* text, SDL_Rect* size)
{
    if (!size)
        return;
    size->x = 0;
    size->y = 0;
    size->w = 0;
    size->h = (Uint16)height;
    if (!text || !font)
        return;
    int total = 0, lastMaxx = 0, lastAdvance = 0;
    bool seen = false;
    for (const char* p = text; *p; p++) {
        int code = (unsigned char)*p;
        if (code < 32 || code > 126)
            continue;
        loadChar(*p);
        if (!glyphs[code].surface) {
            // No window yet: the metrics alone still measure the text.
            TTF_GlyphMetrics(font, (Uint16)code, &glyphs[code].minx, &glyphs[code].maxx, &glyphs[code].miny,
                             &glyphs[code].maxy, &glyphs[code].advance);
        }
        total += glyphs[code].advance;
        lastMaxx = glyphs[code].maxx;
        lastAdvance = glyphs[code].advance;
        seen = true;
    }
    if (seen) {
        // The last glyph counts up to its right edge, not its full advance. Two glyphs with
        // advance 10, the last with maxx 8, give 20 - 10 + 8 = 18. The result is then clamped to
        // what the 16-bit width can hold.
        int width = total - lastAdvance + lastMaxx;
        size->w = (Uint16)(width < 0 ? 0 : width > 65535 ? 65535 : width);
    }
}
