// The texture kinds that need the card's help: S3TC blocks, UYVY through a rectangle
// texture and a fragment program, and row-interleaved stereo pairs.
#include <algorithm>
#include <cstring>

#include "glslUtil.h"
#include "voraShaders.h"
#include "voraTexture.h"

// Gives three texture classes their storage, upload and drawing on top of voraTexture. A
// constructor sets the bytes per pixel and, where one is needed, builds the class's shader
// program; copyIntoTexture then writes incoming pieces into host memory, and renewTexture rebuilds
// images and GL textures when needsRenewal asks for it. Each draw binds texture and program, calls
// drawQuad and puts the fixed-function state back for whoever draws next. The program handles are
// static, so textures of one class share a program, and 0 means it is not built. A current GL
// context is needed throughout.
GLuint voraTextureDXT::programHandleDXT5YCOCG = 0;
GLuint voraTextureYUV::programHandleYUV = 0;
GLuint voraTextureS3DRGB::programHandleS3DRGB = 0;

// Builds a class's program once per process; a failed build is retried by the next texture.
static void buildProgram(GLuint& handle, const char* fragmentSource, const char* label)
{
    if (handle != 0)
        return;
    handle = GLSLinstallShaders(voraVertexShaderSource, fragmentSource);
    if (handle != 0) {
        // Binding the program once makes an error of glUseProgram show up in the GLprintError
        // below, under this label; binding 0 again leaves fixed-function drawing in force.
        glUseProgram(handle);
        glUseProgram(0);
    }
    GLprintError(label, __LINE__);
}

// glUniform1i writes to the program in use, so the caller must have bound this same program first.
// A name the linker dropped gives location -1 and is skipped.
static void setSampler(GLuint program, const char* name, int unit)
{
    GLint location = glGetUniformLocation(program, name);
    if (location >= 0)
        glUniform1i(location, unit);
}

// ---- voraTextureDXT

voraTextureDXT::voraTextureDXT(int w, int h, voraPixFmt format) : voraTexture(w, h, format)
{
    // A DXT1 block holds 4x4 pixels in 8 bytes, half a byte each; the other formats here use 16
    // bytes a block, one byte per pixel.
    bytesPerPixel = format == PF_DXT1 ? 0.5 : 1.0;
    if (format == PF_DXT5_YCOCG)
        buildProgram(programHandleDXT5YCOCG, voraDXT5YCOCGFragmentSource, "voraTextureDXT");
}

voraTextureDXT::~voraTextureDXT() { deleteTexture(); }

// Sizes round up to whole blocks: 5x5 pixels need 2x2 blocks, which at 8 bytes each is 32 bytes.
size_t voraTextureDXT::blockBytes(int w, int h) const
{
    return (size_t)((w + 3) / 4) * (size_t)((h + 3) / 4) * compressedBlockBytes();
}

int voraTextureDXT::copyIntoTexture(int x, int y, int w, int h, char* data)
{
    if (w <= 0 || h <= 0)
        return -1;
    // Whole 4x4 blocks: a partial last row or column of blocks is kept.
    int blockBytesEach = compressedBlockBytes();
    // Rounds towards minus infinity. For x = -1 this gives block -1 and for x = -5 block -2, where
    // plain division would give 0 and -1 and shift the piece into the image.
    int floorX = x >= 0 ? x / 4 : -((-x + 3) / 4);
    int floorY = y >= 0 ? y / 4 : -((-y + 3) / 4);
    prepareWrite();
    // Blocks are copied as if they were pixels. Dividing width and height by 4 is exact because
    // renewTexture makes both multiples of 4, while a piece 10 pixels wide counts as 3 blocks.
    return copyRows(pixels, width / 4, height / 4, blockBytesEach, floorX, floorY, (w + 3) / 4, (h + 3) / 4, data,
                    blockBytesEach, 0);
}

int voraTextureDXT::renewTexture()
{
    // Tested before anything is released, so a card without S3TC keeps whatever state the object
    // had.
    if (!GLEW_EXT_texture_compression_s3tc) {
        vora::printLog("voraTextureDXT::renewTexture : S3TC compressed textures are not supported");
        return -1;
    }
    int w, h;
    if (!needsRenewal(w, h))
        return 0;
    // Small compressed textures are padded; every size is whole 4x4 blocks.
    w = (std::max(w, 64) + 3) / 4 * 4;
    // A height of 50 becomes 64, and 70 becomes 72.
    h = (std::max(h, 64) + 3) / 4 * 4;
    deleteTexture();
    width = w;
    height = h;
    size_t size = blockBytes(w, h);
    allocateImage(size, pixels, hostImage, pbo);
    pixelBytes = size;
    // Zero blocks give the texture defined contents before its first upload. They are read from
    // client memory, which requires that no pixel unpack buffer is bound here.
    std::vector<char> zeros(size, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texID = newTexture(GL_LINEAR);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, glFormat, width, height, 0, (GLsizei)size, zeros.data());
    return GLprintError("voraTextureDXT", __LINE__) ? -1 : 0;
}

void voraTextureDXT::transferImage(const void* source, size_t size)
{
    // The whole image is replaced, so size must equal blockBytes of the current width and height
    // or GL rejects the call. With an unpack buffer bound, source is a byte offset rather than a
    // pointer.
    glCompressedTexSubImage2D(target, 0, 0, 0, width, height, glFormat, (GLsizei)size, source);
}

void voraTextureDXT::draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texID);
    // The other DXT formats are decoded by the texture unit alone; this one also needs the program
    // to turn its channels into RGB.
    if (pixelFormat == PF_DXT5_YCOCG && programHandleDXT5YCOCG != 0) {
        glUseProgram(programHandleDXT5YCOCG);
        setSampler(programHandleDXT5YCOCG, "image", 0);
        drawQuad(depth, alpha, overrideAlpha, left, right, bottom, top);
        glUseProgram(0);
    } else {
        drawQuad(depth, alpha, overrideAlpha, left, right, bottom, top);
    }
}

// ---- voraTextureYUV

voraTextureYUV::voraTextureYUV(int w, int h, voraPixFmt format) : voraTexture(w, h, format)
{
    // A rectangle texture is a different GL target from GL_TEXTURE_2D, so it is set before a
    // texture is made.
    target = GL_TEXTURE_RECTANGLE;
    // UYVY stores two pixels in four bytes: one U and one V shared by both, and a Y for each.
    bytesPerPixel = 2;
    buildProgram(programHandleYUV, voraYUVFragmentSource, "voraTextureYUV");
}

voraTextureYUV::~voraTextureYUV() { deleteTexture(); }

int voraTextureYUV::copyIntoTexture(int x, int y, int w, int h, char* data)
{
    prepareWrite();
    return copyRows(pixels, width, height, 2, x, y, w, h, data, 2, 0);
}

int voraTextureYUV::renewTexture()
{
    // Rectangle textures entered core GL with 3.1, so either the extension or that version is
    // enough.
    if (!GLEW_ARB_texture_rectangle && !GLEW_VERSION_3_1) {
        vora::printLog("voraTextureYUV::renewTexture : rectangle textures are not supported");
        return -1;
    }
    int w, h;
    if (!needsRenewal(w, h))
        return 0;
    deleteTexture();
    width = w;
    height = h;
    size_t size = (size_t)w * h * 2;
    allocateImage(size, pixels, hostImage, pbo);
    pixelBytes = size;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Nearest filtering hands the program the stored values; a linear filter would blend
    // neighbouring texels before they are converted.
    texID = newTexture(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, glInternalFormat, width, height, 0, glFormat, glType, nullptr);
    // The null pointer above only reserves storage, so the host image is uploaded at once to give
    // it contents.
    uploadFrom(pbo, pboIndex, pixels, texID);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return GLprintError("voraTextureYUV", __LINE__) ? -1 : 0;
}

void voraTextureYUV::draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top)
{
    // The constructor's build may have failed, so drawing tries again while the handle is 0.
    if (programHandleYUV == 0)
        buildProgram(programHandleYUV, voraYUVFragmentSource, "voraTextureYUV");
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_RECTANGLE);
    glBindTexture(GL_TEXTURE_RECTANGLE, texID);
    if (programHandleYUV != 0) {
        glUseProgram(programHandleYUV);
        setSampler(programHandleYUV, "yuvtex", 0);
    }
    drawQuad(depth, alpha, overrideAlpha, left, right, bottom, top);
    if (programHandleYUV != 0)
        glUseProgram(0);
    // A rectangle target left enabled would override every later 2-D texture.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
    glEnable(GL_TEXTURE_2D);
}

// ---- voraTextureS3DRGB

voraTextureS3DRGB::voraTextureS3DRGB(int w, int h, voraPixFmt format) : voraTexture(w, h, format)
{
    bytesPerPixel = 3;
    buildProgram(programHandleS3DRGB, voraS3DRGBFragmentSource, "voraTextureS3DRGB");
}

// deleteTexture is not told of the second image and texture, so they are released here first.
voraTextureS3DRGB::~voraTextureS3DRGB()
{
    releaseImage(pixels2, hostImage2, pbo2);
    if (texID2 != VORA_NO_GL_NAME)
        glDeleteTextures(1, &texID2);
    texID2 = VORA_NO_GL_NAME;
    deleteTexture();
}

// Incoming data carries two RGB values per pixel, hence 6 bytes; each of the two host images keeps
// 3 of them.
size_t voraTextureS3DRGB::blockBytes(int w, int h) const { return (size_t)w * (size_t)h * 6; }

int voraTextureS3DRGB::copyIntoTexture(int x, int y, int w, int h, char* data)
{
    prepareWrite();
    // The source advances 6 bytes per pixel: for the first pixel, bytes 0 to 2 go to pixels and,
    // in the second call, bytes 3 to 5 go to pixels2.
    if (copyRows(pixels, width, height, 3, x, y, w, h, data, 6, 0) != 0)
        return -1;
    return copyRows(pixels2, width, height, 3, x, y, w, h, data, 6, 3);
}

int voraTextureS3DRGB::renewTexture()
{
    int w, h;
    if (!needsRenewal(w, h))
        return 0;
    releaseImage(pixels2, hostImage2, pbo2);
    if (texID2 != VORA_NO_GL_NAME)
        glDeleteTextures(1, &texID2);
    texID2 = VORA_NO_GL_NAME;
    deleteTexture();
    width = w;
    height = h;
    size_t size = (size_t)w * h * 3;
    allocateImage(size, pixels, hostImage, pbo);
    allocateImage(size, pixels2, hostImage2, pbo2);
    pixelBytes = size;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint* names[2] = {&texID, &texID2};
    for (int i = 0; i < 2; i++) {
        glActiveTexture(i == 0 ? GL_TEXTURE0 : GL_TEXTURE1);
        *names[i] = newTexture(GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, glInternalFormat, width, height, 0, glFormat, glType, nullptr);
    }
    // The loop ends with unit 1 active, so this unbinds there; unit 0 is then made active again
    // before the uploads.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    uploadFrom(pbo, pboIndex, pixels, texID);
    uploadFrom(pbo2, pboIndex, pixels2, texID2);
    return GLprintError("voraTextureS3DRGB", __LINE__) ? -1 : 0;
}

void voraTextureS3DRGB::uploadTexture()
{
    // Alternates between buffers 0 and 1, so a new upload does not use the buffer of the one
    // before. Both images share the index and stay in step.
    pboIndex = (pboIndex + 1) % 2;
    glActiveTexture(GL_TEXTURE0);
    uploadFrom(pbo, pboIndex, pixels, texID);
    uploadFrom(pbo2, pboIndex, pixels2, texID2);
    fenceUpload();
    // Taken over only at upload, so the coordinates change together with the pixels.
    shownCoordRect = texCoordRect;
    GLprintError("voraTextureS3DRGB", __LINE__);
}

void voraTextureS3DRGB::draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom,
                             float top)
{
    if (programHandleS3DRGB != 0) {
        glUseProgram(programHandleS3DRGB);
        setSampler(programHandleS3DRGB, "tex0", 0);
        setSampler(programHandleS3DRGB, "tex1", 1);
    }
    // Unit 1 is bound first so that unit 0 is the active one when texturing is enabled and the
    // quad is drawn.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texID2);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texID);
    drawQuad(depth, alpha, overrideAlpha, left, right, bottom, top);
    if (programHandleS3DRGB != 0)
        glUseProgram(0);
    // Unit 1 is only read by the program; nothing of it stays bound for fixed-function draws.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}
