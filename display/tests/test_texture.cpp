// Textures under Xvfb: every pixel format drawn and read back, the frame given is the frame
// shown, sizes of renewal, clipping of blocks and the GL state left for the next draw.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "glslUtil.h"
#include "voraBlock.h"
#include "voraTexture.h"
#include "xvfbFixture.h"

namespace
{
// Both 64 and its half are multiples of 4, so the 4x4 blocks of the DXT images never straddle two
// quadrants and each block can hold one solid colour.
const int IMG = 64;

// Channels are 0 to 255. The packing code below shifts them down to 5 or 6 bits as a format needs.
struct rgb {
    int r, g, b;
};
// Quadrants of the test image in memory order: bottom-left, bottom-right, top-left, top-right.
const rgb QUADRANT[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Bit 0 of the result means the right half and bit 1 the upper half, which quadrantPixel relies on
// when it picks the window point to read. Column 40, row 10 gives 1; column 10, row 40 gives 2.
int quadrantOf(int col, int row) { return (row < IMG / 2 ? 0 : 2) + (col < IMG / 2 ? 0 : 1); }

// Low byte first, the order in which a little-endian host reads a 16-bit pixel: 0xF800 is stored
// as 00 F8.
void put16(std::vector<char>& out, unsigned v)
{
    out.push_back((char)(v & 0xff));
    out.push_back((char)(v >> 8));
}

// Drops the low bits of each channel, so 255 becomes 31 or 63: green packs to 0x07E0 and white to
// 0xFFFF.
unsigned to565(const rgb& c) { return ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3); }

// One solid 4x4 colour block (both end points the colour, every index 0).
void dxtColourBlock(std::vector<char>& out, unsigned colour565)
{
    put16(out, colour565);
    put16(out, colour565);
    // Sixteen texels at 2 bits each fill these 4 bytes. Equal end points put a DXT1 block in its
    // three-colour mode, where index 3 means black, so the indices must not be arbitrary filler;
    // index 0 picks the first end point.
    for (int i = 0; i < 4; i++)
        out.push_back(0);
}

// The alpha half of a DXT5 block: two end points, then sixteen 3-bit indices in 6 bytes. Index 0
// selects the first end point, so all 16 texels get exactly `alpha`.
void dxtAlphaBlock(std::vector<char>& out, int alpha)
{
    out.push_back((char)alpha);
    out.push_back((char)alpha);
    for (int i = 0; i < 6; i++)
        out.push_back(0);
}

// The image of a format, uncompressed row by row or compressed block row by block row.
std::vector<char> makeImage(int format)
{
    std::vector<char> out;
    // Compressed images are built per block, 16 by 16 of them, and return early; the pixel loops
    // below would write the wrong layout for them.
    if (format == PF_DXT1 || format == PF_DXT5) {
        for (int by = 0; by < IMG / 4; by++)
            for (int bx = 0; bx < IMG / 4; bx++) {
                // DXT5 stores the alpha block ahead of the colour block, making 16 bytes per block
                // against 8 for DXT1.
                if (format == PF_DXT5)
                    dxtAlphaBlock(out, 255);
                // The block's first texel decides its quadrant: block (8, 0) starts at column 32
                // and is therefore the first one of the right half.
                dxtColourBlock(out, to565(QUADRANT[quadrantOf(bx * 4, by * 4)]));
            }
        return out;
    }
    for (int row = 0; row < IMG; row++)
        for (int col = 0; col < IMG; col++) {
            const rgb& c = QUADRANT[quadrantOf(col, row)];
            // A format without a case here adds no bytes, so PF_YUV422 and PF_STEREO_RGB give an
            // empty vector and their tests fill the image themselves.
            switch (format) {
            case PF_RGB5551:
                // Five bits per colour from the top down, with the lowest bit as alpha. It is set
                // so that the pixel is opaque: red becomes 0xF801.
                put16(out, ((c.r >> 3) << 11) | ((c.g >> 3) << 6) | ((c.b >> 3) << 1) | 1);
                break;
            case PF_BGR5551:
                put16(out, ((c.b >> 3) << 11) | ((c.g >> 3) << 6) | ((c.r >> 3) << 1) | 1);
                break;
            case PF_RGB565:
                put16(out, to565(c));
                break;
            case PF_BGR565:
                put16(out, ((c.b >> 3) << 11) | ((c.g >> 2) << 5) | (c.r >> 3));
                break;
            case PF_RGB888:
                out.push_back((char)c.r);
                out.push_back((char)c.g);
                out.push_back((char)c.b);
                break;
            case PF_BGR888:
                out.push_back((char)c.b);
                out.push_back((char)c.g);
                out.push_back((char)c.r);
                break;
            case PF_RGBA8888:
                out.push_back((char)c.r);
                out.push_back((char)c.g);
                out.push_back((char)c.b);
                out.push_back((char)255);
                break;
            case PF_BGRA8888:
                out.push_back((char)c.b);
                out.push_back((char)c.g);
                out.push_back((char)c.r);
                out.push_back((char)255);
                break;
            }
        }
    return out;
}

// Takes a pixel packed as 0xRRGGBB and compares channel by channel, so an error in one channel
// can't be hidden by another. `what` labels the failure message.
void expectNear(uint32_t got, const rgb& want, int tolerance, const char* what)
{
    int r = (got >> 16) & 255, g = (got >> 8) & 255, b = got & 255;
    EXPECT_NEAR(r, want.r, tolerance) << what;
    EXPECT_NEAR(g, want.g, tolerance) << what;
    EXPECT_NEAR(b, want.b, tolerance) << what;
}

// Makes a texture of the format holding `image` and draws it over the whole window.
std::unique_ptr<voraTexture> showImage(int format, std::vector<char>& image, int w = IMG, int h = IMG)
{
    // Returns null when no texture can be created for the format, so callers assert on the result
    // before using it. The checks below are EXPECT because gtest's ASSERT macros need a function
    // returning void.
    std::unique_ptr<voraTexture> tex(voraCreateTexture(w, h, (voraPixFmt)format));
    if (!tex)
        return tex;
    voraRect imageRect, size;
    imageRect.width = size.width = w;
    imageRect.height = size.height = h;
    // The order matters: init passes on the wanted size, renewTexture makes the storage for it,
    // copyIntoTexture fills the staging image, and uploadTexture hands that to GL. Drawing before
    // the upload would not show the new pixels.
    tex->init(imageRect, size, (voraRotation)0);
    EXPECT_EQ(tex->renewTexture(), 0);
    EXPECT_EQ(tex->copyIntoTexture(0, 0, w, h, image.data()), 0);
    tex->genTexCoord();
    tex->uploadTexture();
    displayTest::beginFrame();
    // The third argument, -1, means no override, so the alpha of 255 applies and the image
    // replaces the background.
    tex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
    return tex;
}

// Centre of a quadrant of the window.
uint32_t quadrantPixel(int q)
{
    // Bit 0 of q chooses right, bit 1 top, as in quadrantOf. The points lie a quarter of the
    // window from its edges, well away from the borders where filtering could mix two colours.
    int x = (q & 1) ? 3 * displayTest::WINDOW_W / 4 : displayTest::WINDOW_W / 4;
    int y = (q & 2) ? 3 * displayTest::WINDOW_H / 4 : displayTest::WINDOW_H / 4;
    return displayTest::readPixel(x, y);
}
}  // namespace

TEST(voraTexture, everyPlainAndDxtFormatDrawsItsColoursAfterOneUpload)
{
    VORA_REQUIRE_DISPLAY();
    struct {
        int format;
        int tolerance;
    } cases[] = {{PF_RGB5551, 8}, {PF_BGR5551, 8},  {PF_RGB565, 8},   {PF_BGR565, 8}, {PF_RGB888, 1},
                 {PF_BGR888, 1},  {PF_RGBA8888, 1}, {PF_BGRA8888, 1}, {PF_DXT1, 8},   {PF_DXT5, 8}};
    for (auto& c : cases) {
        // Adds the format number to every failure in this pass, which would otherwise look the
        // same for all ten cases.
        SCOPED_TRACE(c.format);
        std::vector<char> image = makeImage(c.format);
        auto tex = showImage(c.format, image);
        ASSERT_TRUE(tex);
        for (int q = 0; q < 4; q++)
            expectNear(quadrantPixel(q), QUADRANT[q], c.tolerance, "quadrant");
        EXPECT_EQ(GLprintError("test_texture", __LINE__), 0);
    }
}

TEST(voraTexture, yuvPixelsTurnIntoRgbAndLeaveNoRectangleTargetEnabled)
{
    VORA_REQUIRE_DISPLAY();
    // (U, Y, V) per quadrant: white, red, and mid grey.
    struct yuv {
        // Y comes first in the initialisers: {81, 90, 240} is Y 81, U 90, V 240. Luma runs from 16
        // to 235 and chroma is neutral at 128, so Y 126 gives (126 - 16) * 255 / 219, about 128.
        int y, u, v;
        rgb want;
        int tolerance;
    } colours[4] = {{235, 128, 128, {255, 255, 255}, 3},
                    {81, 90, 240, {255, 0, 0}, 12},
                    {126, 128, 128, {128, 128, 128}, 3},
                    {235, 128, 128, {255, 255, 255}, 3}};
    std::vector<char> image;
    for (int row = 0; row < IMG; row++)
        for (int col = 0; col < IMG; col += 2) {
            // Two neighbouring pixels share one U and one V, hence the step of 2 and four bytes in
            // the order U, Y, V, Y. The quadrant border at column 32 is even, so no pair spans it.
            const yuv& c = colours[quadrantOf(col, row)];
            image.push_back((char)c.u);
            image.push_back((char)c.y);
            image.push_back((char)c.v);
            image.push_back((char)c.y);
        }
    auto tex = showImage(PF_YUV422, image);
    ASSERT_TRUE(tex);
    for (int q = 0; q < 4; q++)
        expectNear(quadrantPixel(q), colours[q].want, colours[q].tolerance, "yuv quadrant");
    EXPECT_EQ(GLprintError("test_texture", __LINE__), 0);

    // An RGB window drawn after the YUV one still shows its own colours.
    std::vector<char> plain = makeImage(PF_RGB888);
    // This texture is fully prepared before the YUV one is drawn again, so nothing but that draw
    // comes right before its own and any GL state left behind would show in the result.
    std::unique_ptr<voraTexture> rgbTex(voraCreateTexture(IMG, IMG, PF_RGB888));
    voraRect imageRect, size;
    imageRect.width = size.width = IMG;
    imageRect.height = size.height = IMG;
    rgbTex->init(imageRect, size, (voraRotation)0);
    ASSERT_EQ(rgbTex->renewTexture(), 0);
    rgbTex->copyIntoTexture(0, 0, IMG, IMG, plain.data());
    rgbTex->genTexCoord();
    rgbTex->uploadTexture();
    tex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
    rgbTex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
    for (int q = 0; q < 4; q++)
        expectNear(quadrantPixel(q), QUADRANT[q], 1, "rgb after yuv");
    // In fixed-function texturing an enabled rectangle target takes precedence over GL_TEXTURE_2D,
    // so leaving it on would spoil later draws of ordinary textures.
    GLboolean rectangleOn = glIsEnabled(GL_TEXTURE_RECTANGLE);
    EXPECT_FALSE(rectangleOn);
}

TEST(voraTexture, ycocgBlocksDecodeInTheFragmentProgram)
{
    VORA_REQUIRE_DISPLAY();
    // Co = 0.25, Cg = 0, Y = 0.25 with scale 1 decodes to about (0.5, 0.25, 0).
    int red5 = (int)((0.25 + 0.5 * 256 / 255.0) * 31 + 0.5), green6 = 32, alpha = 64;
    std::vector<char> image;
    for (int i = 0; i < (IMG / 4) * (IMG / 4); i++) {
        dxtAlphaBlock(image, alpha);
        // Co goes into red and Cg into green, both offset by 128/255, while Y travels in alpha.
        // Blue stays 0, which goes with the scale of 1.
        dxtColourBlock(image, (unsigned)((red5 << 11) | (green6 << 5)));
    }
    auto tex = showImage(PF_DXT5_YCOCG, image);
    ASSERT_TRUE(tex);
    ASSERT_NE(voraTextureDXT::programHandleDXT5YCOCG, 0u);
    // Expands the stored 5 and 6 bits to 8 the way a decoder does, by repeating the top bits, so
    // the expectation includes the rounding. Red 23 becomes 189 and green 32 becomes 130.
    double r = (red5 << 3 | red5 >> 2) / 255.0, g = (green6 << 2 | green6 >> 4) / 255.0, y = alpha / 255.0;
    // In steps of 1/255, Y is 64, Co is 189 - 128 = 61 and Cg is 130 - 128 = 2. That makes the
    // expected colour (123, 66, 1).
    double co = r - 0.5 * 256 / 255, cg = g - 0.5 * 256 / 255;
    rgb want = {(int)((y + co - cg) * 255 + 0.5), (int)((y + cg) * 255 + 0.5),
                std::max(0, (int)((y - co - cg) * 255 + 0.5))};
    // One quadrant is enough, since all blocks are identical.
    expectNear(quadrantPixel(0), want, 4, "ycocg");
    EXPECT_EQ(GLprintError("test_texture", __LINE__), 0);
}

TEST(voraTexture, stereoPairsInterleaveRowsFromTheBottom)
{
    VORA_REQUIRE_DISPLAY();
    std::vector<char> image;
    for (int i = 0; i < IMG * IMG; i++) {
        // A stereo pixel is six bytes, the RGB of the first image followed by that of the second.
        const char pair[6] = {(char)255, 0, 0, 0, 0, (char)255};  // first image red, second blue
        image.insert(image.end(), pair, pair + 6);
    }
    auto tex = showImage(PF_STEREO_RGB, image);
    ASSERT_TRUE(tex);
    for (int row = 10; row < 14; row++) {
        // Rows count up from the bottom of the window. Even rows must show the second image, blue,
        // and odd rows the first, red; rows 10 to 13 cover each twice.
        rgb want = row % 2 == 0 ? rgb{0, 0, 255} : rgb{255, 0, 0};
        expectNear(displayTest::readPixel(100, row), want, 1, "stereo row");
    }
    // Fixed-function drawing afterwards is not tinted by the second unit.
    std::vector<char> plain = makeImage(PF_RGB888);
    auto rgbTex = showImage(PF_RGB888, plain);
    for (int q = 0; q < 4; q++)
        expectNear(quadrantPixel(q), QUADRANT[q], 1, "rgb after stereo");
    EXPECT_EQ(GLprintError("test_texture", __LINE__), 0);
}

TEST(voraTexture, eachUploadShowsTheImageItWasGiven)
{
    VORA_REQUIRE_DISPLAY();
    const int formats[4] = {PF_RGB888, PF_YUV422, PF_DXT1, PF_STEREO_RGB};
    for (int mode = 0; mode < 4 * 2; mode++) {
        // Each format takes two passes, even ones with persistent mapping and odd ones without:
        // mode 5 is PF_DXT1 with a copy per upload. The flag is set before showImage creates the
        // texture.
        int format = formats[mode / 2];
        // Both ways of staging: a persistently mapped image and a copy per upload.
        voraTexture::persistentMapping = mode % 2 == 0;
        SCOPED_TRACE(format);
        SCOPED_TRACE(voraTexture::persistentMapping);
        std::vector<char> first = makeImage(format);
        if (format == PF_YUV422) {
            first.clear();
            for (int i = 0; i < IMG * IMG / 2; i++)
                first.insert(first.end(), {(char)128, (char)235, (char)128, (char)235});
        }
        if (format == PF_STEREO_RGB)
            first.assign((size_t)IMG * IMG * 6, (char)255);
        auto tex = showImage(format, first);
        ASSERT_TRUE(tex);
        // The top-right quadrant is white in all four first images, so a black reading later can
        // come only from the second frame.
        uint32_t before = quadrantPixel(3);
        // A second frame, all black (YUV: Y 16), uploaded once, replaces the first at once.
        std::vector<char> black(tex->blockBytes(IMG, IMG), 0);
        // Zero bytes are already black for RGB, DXT1 and stereo, but not for YUV, where zero
        // chroma gives a green tint. Even bytes are U or V and odd bytes are Y.
        if (format == PF_YUV422) {
            for (size_t i = 0; i < black.size(); i += 2) {
                black[i] = (char)128;
                black[i + 1] = (char)16;
            }
        }
        EXPECT_NE(before, 0u);
        ASSERT_EQ(tex->copyIntoTexture(0, 0, IMG, IMG, black.data()), 0);
        // Exactly one upload between copy and draw: staging that showed the previous frame first
        // would fail here.
        tex->uploadTexture();
        displayTest::beginFrame();
        tex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
        expectNear(quadrantPixel(3), rgb{0, 0, 0}, 2, "second frame");
    }
    // The flag is static and the last pass leaves it false, so without this later tests in the
    // process would run with the other staging.
    voraTexture::persistentMapping = true;
}

TEST(voraTexture, renewalSizesFollowTheNeedAndOnlyGrow)
{
    VORA_REQUIRE_DISPLAY();
    struct {
        int format, needW, needH, texW, texH;
        size_t bytes;
    } cases[] = {{PF_RGB888, 300, 200, 300, 200, 180000},
                 {PF_DXT1, 40, 40, 64, 64, 2048},
                 {PF_DXT5, 70, 66, 72, 68, 72 * 68},
                 {PF_YUV422, 30, 10, 30, 10, 600},
                 {PF_STEREO_RGB, 10, 10, 10, 10, 300}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Created with no size, so the dimensions checked below can come only from the need given
        // to init.
        std::unique_ptr<voraTexture> tex(voraCreateTexture(0, 0, (voraPixFmt)c.format));
        voraRect imageRect, size;
        size.width = c.needW;
        size.height = c.needH;
        tex->init(imageRect, size, (voraRotation)0);
        ASSERT_EQ(tex->renewTexture(), 0);
        EXPECT_EQ(tex->width, c.texW);
        EXPECT_EQ(tex->height, c.texH);
        // Bytes follow the texture size, not the need: DXT1 has half a byte per pixel, 64 * 64 / 2
        // = 2048. Stereo counts 3 bytes per pixel here, 300 for 10x10, although its incoming
        // blocks carry 6.
        EXPECT_EQ(tex->imageBytes(), c.bytes);
        GLuint name = tex->texID;
        size.width = c.needW / 2;
        size.height = c.needH / 2;
        tex->init(imageRect, size, (voraRotation)0);
        ASSERT_EQ(tex->renewTexture(), 0);
        // Halving the need must keep the same GL texture and its size; a new name would mean it
        // had been created again.
        EXPECT_EQ(tex->texID, name);
        EXPECT_EQ(tex->width, c.texW);
    }
    // An unsupported format yields null, whether it is a named enum value or a number cast to one.
    EXPECT_EQ(voraCreateTexture(8, 8, PF_RESERVED9), nullptr);
    EXPECT_EQ(voraCreateTexture(8, 8, (voraPixFmt)42), nullptr);
}

TEST(voraTexture, blocksAreClippedToTheTextureAndCheckedAgainstTheirSize)
{
    VORA_REQUIRE_DISPLAY();
    std::unique_ptr<voraTexture> tex(voraCreateTexture(0, 0, PF_RGB888));
    voraRect imageRect, size;
    size.width = 16;
    size.height = 16;
    tex->init(imageRect, size, (voraRotation)0);
    ASSERT_EQ(tex->renewTexture(), 0);
    std::vector<char> block(8 * 8 * 3, (char)0x7f);
    // Overhanging the top-right corner: only the 4x4 inside is written.
    EXPECT_EQ(tex->copyIntoTexture(12, 12, 8, 8, block.data()), 0);
    size_t inside = 0;
    // Counts the marked bytes in the staging image. From 12 to the edge at 16 leaves 4 columns and
    // 4 rows of 3 bytes, 48 in all.
    for (size_t i = 0; i < tex->imageBytes(); i++)
        inside += tex->pixels[i] == (char)0x7f;
    EXPECT_EQ(inside, 4u * 4 * 3);
    // Wholly outside, negative and huge positions write nothing.
    EXPECT_EQ(tex->copyIntoTexture(16, 0, 8, 8, block.data()), -1);
    // The block ends exactly at 0, so no pixel is inside. Shifted to -4, as below, a 4x4 corner
    // remains and the call succeeds.
    EXPECT_EQ(tex->copyIntoTexture(-8, -8, 8, 8, block.data()), -1);
    // Position plus size does not fit in an int here, so a clip test that simply adds the two
    // would overflow.
    EXPECT_EQ(tex->copyIntoTexture(0x7fffffff, 0x7fffffff, 8, 8, block.data()), -1);
    EXPECT_EQ(tex->copyIntoTexture(-4, -4, 8, 8, block.data()), 0);

    // A block whose header claims more pixels than its buffer carries is refused.
    voraPixelBlock pb(VORA_BLOCK_HEADER_SIZE + 4 * 4 * 3);
    ASSERT_NE(pb.pixels, nullptr);
    pb.x = 0;
    pb.y = 0;
    pb.width = 4;
    pb.height = 4;
    EXPECT_EQ(tex->loadPixelBlock(&pb), 0);
    // The buffer has room for 48 bytes of pixels, just enough for 4x4, while 16x4 would need 192.
    pb.width = 16;
    EXPECT_EQ(tex->loadPixelBlock(&pb), -1);
    pb.width = -4;
    EXPECT_EQ(tex->loadPixelBlock(&pb), -1);

    // DXT keeps the last partial block row and column.
    std::unique_ptr<voraTexture> dxt(voraCreateTexture(0, 0, PF_DXT1));
    size.width = 64;
    size.height = 64;
    dxt->init(imageRect, size, (voraRotation)0);
    ASSERT_EQ(dxt->renewTexture(), 0);
    // Six pixels need two blocks per axis, so 6x6 takes 2 * 2 blocks of 8 bytes, 32 in all.
    std::vector<char> blocks(dxt->blockBytes(6, 6), (char)0x55);
    EXPECT_EQ(blocks.size(), 2u * 2 * 8);
    EXPECT_EQ(dxt->copyIntoTexture(0, 0, 6, 6, blocks.data()), 0);
    // A row of blocks in the 64-pixel texture: 16 blocks of 8 bytes, or 128. The second block row
    // therefore starts at 128, its two written blocks end at byte 15 of the row, and byte 16 must
    // stay zero.
    const size_t rowBytes = 16 * 8;
    EXPECT_EQ(dxt->pixels[rowBytes + 15], (char)0x55);
    EXPECT_EQ(dxt->pixels[rowBytes + 16], (char)0);
    // An 8x8 DXT1 block: two block rows of 16 bytes.
    std::vector<char> eight(dxt->blockBytes(8, 8), (char)0x33);
    EXPECT_EQ(eight.size(), 32u);
    EXPECT_EQ(dxt->copyIntoTexture(8, 8, 8, 8, eight.data()), 0);
    // Pixel (8, 8) is block column 2, block row 2, so writing starts at byte 16 of that row. The
    // block covers bytes 16 to 31 in rows 2 and 3 and leaves row 4 alone.
    EXPECT_EQ(dxt->pixels[2 * rowBytes + 16], (char)0x33);
    EXPECT_EQ(dxt->pixels[3 * rowBytes + 31], (char)0x33);
    EXPECT_EQ(dxt->pixels[4 * rowBytes + 16], (char)0);
}

TEST(voraTexture, drawQuadTakesTheOverrideAlphaWhenSet)
{
    VORA_REQUIRE_DISPLAY();
    std::vector<char> white(IMG * IMG * 3, (char)255);
    struct {
        int alpha, overrideAlpha, expected;
    } cases[] = {{128, -1, 128}, {128, 0, 0}, {10, 255, 255}};
    for (auto& c : cases) {
        auto tex = showImage(PF_RGB888, white);
        // showImage has already drawn the image opaque, so the window is cleared again; otherwise
        // white blended over white would read 255 in each case.
        displayTest::beginFrame();
        tex->draw(0, c.alpha, c.overrideAlpha, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
        // White over a black background reads back as the alpha used. The case with override 0
        // must give 0, which shows that 0 counts as a set override and -1 does not.
        int got = (int)(displayTest::readPixel(10, 10) & 255);
        EXPECT_NEAR(got, c.expected, 1) << c.alpha << " " << c.overrideAlpha;
    }
}

TEST(voraTexture, theYuvProgramIsBuiltOncePerProcess)
{
    VORA_REQUIRE_DISPLAY();
    std::unique_ptr<voraTexture> a(voraCreateTexture(8, 8, PF_YUV422));
    // The handle is static and already set once the first YUV texture is created, before any init.
    // Creating the second must leave it unchanged.
    GLuint first = voraTextureYUV::programHandleYUV;
    std::unique_ptr<voraTexture> b(voraCreateTexture(8, 8, PF_YUV422));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(voraTextureYUV::programHandleYUV, first);
}

TEST(voraTexture, edgesClampAndYuvBlocksWaitForTheUpload)
{
    VORA_REQUIRE_DISPLAY();
    for (int format : {PF_RGB888, PF_YUV422, PF_DXT1, PF_STEREO_RGB}) {
        std::unique_ptr<voraTexture> tex(voraCreateTexture(IMG, IMG, (voraPixFmt)format));
        voraRect imageRect, size;
        imageRect.width = size.width = IMG;
        imageRect.height = size.height = IMG;
        tex->init(imageRect, size, (voraRotation)0);
        ASSERT_EQ(tex->renewTexture(), 0);
        // The parameters are read from the texture bound to the target, so the texture's own
        // target is used, which need not be GL_TEXTURE_2D. Without clamping, filtering at the
        // border could blend in the opposite edge.
        glBindTexture(tex->target, tex->texID);
        GLint wrapS = 0, wrapT = 0;
        glGetTexParameteriv(tex->target, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(tex->target, GL_TEXTURE_WRAP_T, &wrapT);
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE) << format;
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE) << format;
        glBindTexture(tex->target, 0);
    }

    // A YUV frame copied in but not yet uploaded is not shown: the old picture stays whole.
    std::vector<char> white;
    for (int i = 0; i < IMG * IMG / 2; i++)
        white.insert(white.end(), {(char)128, (char)235, (char)128, (char)235});
    auto tex = showImage(PF_YUV422, white);
    ASSERT_TRUE(tex);
    std::vector<char> black;
    for (int i = 0; i < IMG * IMG / 2; i++)
        black.insert(black.end(), {(char)128, (char)16, (char)128, (char)16});
    // Only the lower 32 rows are replaced, so one upload can show both the change in quadrant 0
    // and the old white left in quadrant 3.
    ASSERT_EQ(tex->copyIntoTexture(0, 0, IMG, IMG / 2, black.data()), 0);
    displayTest::beginFrame();
    tex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
    expectNear(quadrantPixel(0), rgb{255, 255, 255}, 3, "before upload");
    tex->uploadTexture();
    displayTest::beginFrame();
    tex->draw(0, 255, -1, 0, displayTest::WINDOW_W, 0, displayTest::WINDOW_H);
    expectNear(quadrantPixel(0), rgb{0, 0, 0}, 3, "after upload");
    expectNear(quadrantPixel(3), rgb{255, 255, 255}, 3, "untouched half");
}

TEST(voraTexture, aNeedAboveTheMaximumMakesTheLargestTextureAllowed)
{
    VORA_REQUIRE_DISPLAY();
    GLint maxSize = 0;
    // The limit depends on the GL driver, so the test derives its oversized need and the expected
    // message from the value read here.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    std::unique_ptr<voraTexture> tex(voraCreateTexture(0, 0, PF_DXT1));
    voraRect imageRect, size;
    size.width = maxSize + 100;
    size.height = 8;
    tex->init(imageRect, size, (voraRotation)0);
    testing::internal::CaptureStderr();
    // Too large a need is no failure: the call succeeds, logs a warning and limits the width.
    ASSERT_EQ(tex->renewTexture(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    char expected[128];
    snprintf(expected, sizeof(expected), "Warning: trying to create texture %d, bigger than maximun %d", maxSize + 100,
             maxSize);
    // Searches for the warning as a substring, so other output on stderr does not matter, but its
    // wording must match letter for letter.
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(tex->width, maxSize);
    // The height is not limited but raised: a DXT1 need of 8 gives 64, as 40 does in the renewal
    // test.
    EXPECT_EQ(tex->height, 64);
}
