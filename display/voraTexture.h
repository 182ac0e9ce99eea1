// The texture of one montage (a window on a tile) and its kinds per pixel format.
// Blocks are copied into a host image and reach the card once per shown frame.
#pragma once
#include <GL/glew.h>

#include <vector>

#include "voraRect.h"
#include "voraUtil.h"

class voraPixelBlock;

// A texture name or buffer that has not been created yet.
static const GLuint VORA_NO_GL_NAME = (GLuint)-1;

// Base of the four texture kinds: host image, texture and the two pixel-buffer objects.
class voraTexture
{
  public:
    int width = 0, height = 0;
    voraPixFmt pixelFormat;
    GLuint texID = VORA_NO_GL_NAME;
    // Host copy of the whole texture image, pixelBytes long (see allocateImage).
    char* pixels = nullptr;
    size_t pixelBytes = 0;
    // Texture coordinates of the frames that follow; drawing uses those of the frame on
    // the card (shownCoordRect), which take them at each upload.
    voraRect texCoordRect;
    voraRect shownCoordRect;
    GLenum target = GL_TEXTURE_2D;
    voraRect sizeRect;
    GLuint pbo[2] = {VORA_NO_GL_NAME, VORA_NO_GL_NAME};
    int pboIndex = 0;
    bool usePBO = true;
    double bytesPerPixel = 3;
    GLenum glFormat = GL_RGB, glInternalFormat = 4, glType = GL_UNSIGNED_BYTE;
    // Textures renewed while this is set keep their host image in a persistently mapped
    // buffer when OpenGL offers one; otherwise each upload copies it into fresh storage.
    static bool persistentMapping;

    voraTexture(int width, int height, voraPixFmt format);
    virtual ~voraTexture();

    // Copies a block of w x h texels at (x, y) into the host image, clipped to the texture.
    // `data` holds the block's rows packed; returns 0, or -1 for a block outside the texture.
    virtual int copyIntoTexture(int x, int y, int w, int h, char* data) = 0;
    // Takes one received block; -1 when its header claims more pixels than it carries.
    virtual int loadPixelBlock(voraPixelBlock* block);
    virtual void draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top) = 0;
    // Makes the texture at least as large as sizeRect; 0, or -1 when OpenGL refuses it.
    virtual int renewTexture() = 0;
    // Moves the host image to the texture; what it shows is the image as it is now, with
    // the texture coordinates as they are now.
    virtual void uploadTexture();
    // True once the card holds a texture; tooSmall when the size asked since is larger.
    bool made() const { return texID != VORA_NO_GL_NAME; }
    bool tooSmall() const
    {
        int w, h;
        return needsRenewal(w, h);
    }

    void init(voraRect& imageRect, voraRect& textureSize, voraRotation rotation);
    void genTexCoord();
    void deleteTexture();
    void drawQuad(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top);

    // Bytes the host image and each pixel-buffer object hold.
    size_t imageBytes() const { return pixelBytes; }
    // Bytes a block of w x h texels carries in this format (whole 4x4 blocks for DXT).
    virtual size_t blockBytes(int w, int h) const;

  protected:
    // The size renewTexture aims at: sizeRect limited to GL_MAX_TEXTURE_SIZE.
    void neededSize(int& w, int& h) const;
    // True when the texture must be made anew for the needed size (written to w and h).
    bool needsRenewal(int& w, int& h) const;
    // A texture on `target`, bound, with the filter and edge clamping.
    GLuint newTexture(GLenum filter);
    // Allocates a zeroed host image of `size` bytes. With usePBO it lies in a persistently
    // mapped pixel-buffer object, so blocks land where the upload reads them; without
    // persistent mapping it lies in `store` and is copied into fresh buffer storage.
    void allocateImage(size_t size, char*& image, std::vector<char>& store, GLuint* buffers);
    void releaseImage(char*& image, std::vector<char>& store, GLuint* buffers);
    // Replaces the texture from the image through buffer `index`, or straight from memory.
    void uploadFrom(GLuint* buffers, int index, char* image, GLuint texture);
    // Blocks wait until the previous upload has read the mapped image.
    void prepareWrite();
    void fenceUpload();
    // The whole-texture replace from the bound unpack source; compressed kinds override it.
    virtual void transferImage(const void* source, size_t size);
    void deleteBuffers(GLuint* buffers);
    std::vector<char> hostImage;
    bool persistentImage = false;
    GLsync uploadFence = nullptr;
    // Filters and edge clamping of the bound texture.
    void setSampling(GLenum filter);
    // Copies rows of packed texels (bpp bytes each) clipped to a texW x texH image.
    static int copyRows(char* image, int texW, int texH, int bpp, int x, int y, int w, int h, const char* data,
                        int srcStride, int srcOffset);
};

// Formats 1 to 8: plain 2-D textures.
class voraTextureRGB : public voraTexture
{
  public:
    voraTextureRGB(int width, int height, voraPixFmt format);
    ~voraTextureRGB() override;
    int copyIntoTexture(int x, int y, int w, int h, char* data) override;
    void draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top) override;
    int renewTexture() override;
};

// Formats 11, 14 and 15: S3TC blocks, decoded by the card (YCoCg in a fragment program).
class voraTextureDXT : public voraTexture
{
  public:
    static GLuint programHandleDXT5YCOCG;
    voraTextureDXT(int width, int height, voraPixFmt format);
    ~voraTextureDXT() override;
    int copyIntoTexture(int x, int y, int w, int h, char* data) override;
    void draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top) override;
    int renewTexture() override;
    size_t blockBytes(int w, int h) const override;
    void transferImage(const void* source, size_t size) override;
    // Bytes of one 4x4 block: 8 for DXT1, 16 for DXT5.
    int compressedBlockBytes() const { return pixelFormat == PF_DXT1 ? 8 : 16; }
};

// Format 12: UYVY in a rectangle texture, converted to RGB by a fragment program.
class voraTextureYUV : public voraTexture
{
  public:
    static GLuint programHandleYUV;
    voraTextureYUV(int width, int height, voraPixFmt format);
    ~voraTextureYUV() override;
    int copyIntoTexture(int x, int y, int w, int h, char* data) override;
    void draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top) override;
    int renewTexture() override;
};

// Format 13: a stereo pair split into two textures and interleaved row by row when drawn.
class voraTextureS3DRGB : public voraTexture
{
  public:
    static GLuint programHandleS3DRGB;
    GLuint texID2 = VORA_NO_GL_NAME;
    char* pixels2 = nullptr;
    GLuint pbo2[2] = {VORA_NO_GL_NAME, VORA_NO_GL_NAME};

    voraTextureS3DRGB(int width, int height, voraPixFmt format);
    ~voraTextureS3DRGB() override;
    int copyIntoTexture(int x, int y, int w, int h, char* data) override;
    void draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top) override;
    int renewTexture() override;
    void uploadTexture() override;
    size_t blockBytes(int w, int h) const override;

  private:
    std::vector<char> hostImage2;
};

// The texture kind of a pixel format, or null for a format that is not shown.
voraTexture* voraCreateTexture(int width, int height, voraPixFmt format);
