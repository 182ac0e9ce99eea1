// Draw-object images: strict Base64, image names kept under the images directory, only PNG
// and JPEG decoded, bounded sizes, rows flipped for OpenGL, textures from XML elements.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <wand/MagickWand.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "voraDrawImage.h"
#include "xvfbFixture.h"

namespace
{
// An encoded image of width x height: the top half red, the bottom half blue.
std::string encodedImage(const char* format, size_t width, size_t height)
{
    MagickWandGenesis();
    MagickWand* wand = NewMagickWand();
    PixelWand* colour = NewPixelWand();
    // The whole image starts blue. The same PixelWand is then turned red for the rectangle, which
    // is possible because the image has already been filled.
    PixelSetColor(colour, "blue");
    MagickNewImage(wand, width, height, colour);
    PixelSetColor(colour, "red");
    DrawingWand* drawing = NewDrawingWand();
    DrawSetFillColor(drawing, colour);
    // Rectangle corners are inclusive, hence the - 1: at height 4 the red part covers rows 0 and
    // 1, and at height 2 just row 0.
    DrawRectangle(drawing, 0, 0, (double)width, height / 2.0 - 1);
    MagickDrawImage(wand, drawing);
    MagickSetImageFormat(wand, format);
    size_t length = 0;
    unsigned char* blob = MagickGetImageBlob(wand, &length);
    // The length is passed because image data contains zero bytes, and the copy is taken before
    // the library's buffer is released.
    std::string bytes((const char*)blob, length);
    MagickRelinquishMemory(blob);
    DestroyDrawingWand(drawing);
    DestroyPixelWand(colour);
    DestroyMagickWand(wand);
    return bytes;
}

std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four groups of six: "Man" is 0x4D616E, giving 19, 22,
        // 5 and 46, or "TWFu". The casts matter where char is signed, since a byte above 127 would
        // spread its sign over the higher bits.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int k = 3; k >= 0; k--)
            out += alphabet[(v >> (6 * k)) & 63];
    }
    // One byte left fills two characters and two bytes left fill three, padded to four: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

GLuint textureOf(const std::string& element)
{
    TiXmlDocument doc;
    doc.Parse(("<graphics>" + element + "</graphics>").c_str());
    return getTextureFromXml(doc.FirstChildElement(), "up");
}
}  // namespace

TEST(voraDrawImage, base64IsDecodedStrictly)
{
    struct {
        // The text with a line end is four characters long, so it is refused for the character
        // itself and not for its length. Empty text is valid and gives no bytes.
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {{"TWFu", true, "Man"}, {"TWE=", true, "Ma"},       {"TQ==", true, "M"},
                 {"", true, ""},        {"TWFuTQ==", true, "ManM"}, {"TW Fu", false, ""},
                 {"TWF\n", false, ""},  {"T", false, ""},           {"TWFu*", false, ""}};
    for (auto& c : cases) {
        std::vector<char> out;
        EXPECT_EQ(voraDecodeBase64(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        }
    }
}

TEST(voraDrawImage, imageNamesStayUnderTheImagesDirectory)
{
    // This changes the environment of the whole process, so the directory has to be put back at
    // the end for the tests that follow.
    setenv("VORA_DIRECTORY", "/opt/vora", 1);
    EXPECT_EQ(voraImagePath("images/default_button_up.png"), "/opt/vora/images/default_button_up.png");
    EXPECT_EQ(voraImagePath("images/set/a.jpg"), "/opt/vora/images/set/a.jpg");
    // Besides absolute paths and dot parts, this covers ImageMagick's own name syntax, a format
    // prefix such as "png:" and a frame number such as "[0]". The name must also start with the
    // whole part "images/" and end in a file name.
    const char* refused[] = {"/etc/passwd",      "../etc/passwd",   "images/../../etc/passwd", "images/./a.png",
                             "png:images/a.png", "images/a.png[0]", "images//a.png",           "fonts/Vera.ttf",
                             "images/",          "imagesX/a.png",   "images/a:b.png",          "images\\a.png"};
    for (const char* name : refused)
        EXPECT_EQ(voraImagePath(name), "") << name;
    std::string why;
    displayTest::ready(why);  // restores the test installation directory when there is one
}

TEST(voraDrawImage, onlyPngAndJpegOfBoundedSizeAreDecoded)
{
    std::string png = encodedImage("PNG", 2, 2);
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(getRGBA(png.data(), (int)png.size(), &pixels, &w, &h), 1);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    // Rows are flipped: the first row in memory is the image's bottom (blue) row.
    EXPECT_EQ(pixels[0], 0);
    // Four bytes per pixel in the order red, green, blue, alpha. With two pixels per row, the
    // second row starts at byte 8.
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[8], 255);
    EXPECT_EQ(pixels[10], 0);
    free(pixels);

    std::string jpeg = encodedImage("JPEG", 8, 8);
    ASSERT_EQ(getRGBA(jpeg.data(), (int)jpeg.size(), &pixels, &w, &h), 1);
    // The caller owns the pixels after a result of 1 and releases them with free(). After a 0
    // there is nothing to release.
    free(pixels);

    for (const char* format : {"GIF", "BMP", "SVG"}) {
        std::string other = encodedImage(format, 2, 2);
        EXPECT_EQ(getRGBA(other.data(), (int)other.size(), &pixels, &w, &h), 0) << format;
    }
    std::string script = "push graphic-context\nviewbox 0 0 1 1\n";
    EXPECT_EQ(getRGBA(script.data(), (int)script.size(), &pixels, &w, &h), 0);
    std::string wide = encodedImage("PNG", VORA_MAX_IMAGE_SIDE + 1, 1);
    EXPECT_EQ(getRGBA(wide.data(), (int)wide.size(), &pixels, &w, &h), 0);
    // Twenty bytes hold the PNG signature and the start of the header up to the width, so the data
    // looks like a PNG but cannot be decoded.
    std::string truncated = png.substr(0, 20);
    EXPECT_EQ(getRGBA(truncated.data(), (int)truncated.size(), &pixels, &w, &h), 0);
}

TEST(voraDrawImage, imageElementsGiveTexturesByTheirFormat)
{
    VORA_REQUIRE_DISPLAY();
    std::string png = encodedImage("PNG", 4, 4);
    displayTest::writeFile("images/up.png", png);
    // This file exists and is a valid image, so the zeros below come from the path rule and not
    // from a failed read.
    displayTest::writeFile("secret.png", png);

    GLuint fromBase64 = textureOf("<up format=\"0\">" + base64(png) + "</up>");
    EXPECT_NE(fromBase64, 0u);
    EXPECT_NE(textureOf("<up>" + base64(png) + "</up>"), 0u);  // no format: Base64
    EXPECT_NE(textureOf("<up format=\"1\">images/up.png</up>"), 0u);
    EXPECT_EQ(textureOf("<up format=\"1\">secret.png</up>"), 0u);
    EXPECT_EQ(textureOf("<up format=\"1\">images/../secret.png</up>"), 0u);
    EXPECT_EQ(textureOf("<up format=\"1\">images/missing.png</up>"), 0u);
    EXPECT_EQ(textureOf("<up format=\"2\">" + base64(png) + "</up>"), 0u);
    EXPECT_EQ(textureOf("<up format=\"0\">not base64!</up>"), 0u);
    EXPECT_EQ(textureOf("<down format=\"0\">" + base64(png) + "</down>"), 0u);

    // The texture holds the image, bottom row first.
    displayTest::beginFrame();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, fromBase64);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(64, 0);
    glTexCoord2f(1, 1);
    glVertex2f(64, 64);
    glTexCoord2f(0, 1);
    glVertex2f(0, 64);
    glEnd();
    // The image has four rows on a square of 64, so each covers 16 pixels. Heights 20 and 44 lie
    // well inside the blue and red halves, where smoothing between rows cannot mix the colours.
    // Red is in the bits from 16 up and blue in the lowest eight.
    uint32_t bottom = displayTest::readPixel(32, 20), top = displayTest::readPixel(32, 44);
    EXPECT_GT(bottom & 255, 200u);
    EXPECT_LT(bottom >> 16, 60u);
    EXPECT_GT(top >> 16, 200u);
    EXPECT_LT(top & 255, 60u);
}
