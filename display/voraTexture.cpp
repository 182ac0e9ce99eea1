// Texture base (host image, pixel-buffer upload, quad) and the plain RGB kind.
// A block is copied into the host image; the whole image reaches the card at upload.
#include "voraTexture.h"

#include <algorithm>
#include <cstring>

#include "glslUtil.h"
#include "voraBlock.h"
#include "voraGLFormat.h"

// Picks the texture kind for a pixel format and carries its frames from received blocks to a drawn
// quad. init records the wanted geometry, renewTexture makes the texture and its host image, and
// genTexCoord then fits the coordinates to the real size. Blocks pass from loadPixelBlock through
// copyIntoTexture and copyRows into pixels, and uploadTexture moves the whole image to the card. A
// fence set after an upload from mapped memory holds back the next write until the card has read
// it. Making, uploading, drawing and deleting all need the GL context to be current.
voraTexture* voraCreateTexture(int width, int height, voraPixFmt format)
{
    switch ((int)format) {
    case PF_RGB5551:
    case PF_BGR5551:
    case PF_RGB565:
    case PF_BGR565:
    case PF_RGB888:
    case PF_BGR888:
    case PF_RGBA8888:
    case PF_BGRA8888:
        return new voraTextureRGB(width, height, format);
    case PF_DXT1:
    case PF_DXT5:
    case PF_DXT5_YCOCG:
        return new voraTextureDXT(width, height, format);
    case PF_YUV422:
        return new voraTextureYUV(width, height, format);
    case PF_STEREO_RGB:
        return new voraTextureS3DRGB(width, height, format);
    default:
        return nullptr;
    }
}

voraTexture::voraTexture(int w, int h, voraPixFmt format) : pixelFormat(format)
{
    // Only the wanted size is set here; width and height stay 0 until renewTexture makes the
    // texture.
    sizeRect.width = std::max(w, 0);
    sizeRect.height = std::max(h, 0);
    bytesPerPixel = getPixelSize(format);
    voraGLFormat gl = voraGLUploadFormatOf(format);
    glFormat = gl.format;
    glInternalFormat = gl.internalFormat;
    glType = gl.type;
}

// Releases no GL objects itself; that is the work of deleteTexture, which voraTextureRGB calls
// from its own destructor.
voraTexture::~voraTexture() {}

void voraTexture::init(voraRect& imageRect, voraRect& textureSize, voraRotation rotation)
{
    texCoordRect = imageRect;
    texCoordRect.rotation = rotation;
    sizeRect = textureSize;
    sizeRect.x = 0;
    sizeRect.y = 0;
}

void voraTexture::genTexCoord()
{
    // Rectangle textures are addressed in texels, so their coordinates are not scaled to the
    // texture's size.
    if (target == GL_TEXTURE_RECTANGLE) {
        texCoordRect.updateBoundary();
        return;
    }
    if (width <= 0 || height <= 0)
        return;
    // Uses the size the texture really has, not sizeRect: a kept texture may be larger than asked
    // for, and a limited one smaller. This is why renewTexture has to run first.
    voraRect whole;
    whole.x = 0;
    whole.y = 0;
    whole.width = width;
    whole.height = height;
    texCoordRect /= whole;
}

size_t voraTexture::blockBytes(int w, int h) const { return (size_t)w * (size_t)h * (size_t)getPixelSize(pixelFormat); }

int voraTexture::loadPixelBlock(voraPixelBlock* block)
{
    if (!block || !block->pixels)
        return -1;
    if (block->width <= 0 || block->height <= 0) {
        vora::printLog("voraTexture::loadPixelBlock : empty block %dx%d", block->width, block->height);
        return -1;
    }
    // A buffer no longer than its header counts as carrying nothing; the bare difference could go
    // negative and turn into a huge size_t that passes the check below.
    size_t carried = block->bufSize > VORA_BLOCK_HEADER_SIZE ? (size_t)(block->bufSize - VORA_BLOCK_HEADER_SIZE) : 0;
    size_t needed = blockBytes(block->width, block->height);
    if (needed > carried) {
        vora::printLog("voraTexture::loadPixelBlock : block of %dx%d needs %zu bytes, carries %zu", block->width,
                       block->height, needed, carried);
        return -1;
    }
    return copyIntoTexture(block->x, block->y, block->width, block->height, block->pixels);
}

int voraTexture::copyRows(char* image, int texW, int texH, int unitBytes, int x, int y, int w, int h, const char* data,
                          int srcUnitBytes, int srcOffset)
{
    if (!image || !data || w <= 0 || h <= 0 || texW <= 0 || texH <= 0)
        return -1;
    // The sums are made in long long so that x + w cannot overflow an int. A block at x = -2 with
    // w = 5 gives x0 = 0 and x1 = 3, so the first two texels of each row are skipped.
    long long x0 = std::max<long long>(x, 0), x1 = std::min<long long>((long long)x + w, texW);
    long long y0 = std::max<long long>(y, 0), y1 = std::min<long long>((long long)y + h, texH);
    if (x0 >= x1 || y0 >= y1)
        return -1;
    size_t dstPitch = (size_t)texW * unitBytes;
    // The source pitch uses the full block width even when the block is clipped, because the rows
    // in data are packed at that width.
    size_t srcPitch = (size_t)w * srcUnitBytes;
    size_t count = (size_t)(x1 - x0);
    for (long long row = y0; row < y1; row++) {
        const char* src = data + (size_t)(row - y) * srcPitch + (size_t)(x0 - x) * srcUnitBytes + srcOffset;
        char* dst = image + (size_t)row * dstPitch + (size_t)x0 * unitBytes;
        // Equal units copy a row in one piece. Otherwise unitBytes are picked out of each source
        // unit: with 3, 6 and offset 3, the second half of every six bytes is taken.
        if (srcUnitBytes == unitBytes) {
            memcpy(dst, src, count * unitBytes);
        } else {
            for (size_t i = 0; i < count; i++)
                memcpy(dst + i * unitBytes, src + i * srcUnitBytes, unitBytes);
        }
    }
    return 0;
}

// A size over the limit is cut down rather than refused; copyRows later clips blocks to the
// texture that was really made.
void voraTexture::neededSize(int& w, int& h) const
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    w = std::max(sizeRect.width, 0);
    h = std::max(sizeRect.height, 0);
    if (maxSize > 0 && w > maxSize) {
        vora::printLog("Warning: trying to create texture %d, bigger than maximun %d", w, maxSize);
        w = maxSize;
    }
    if (maxSize > 0 && h > maxSize) {
        vora::printLog("Warning: trying to create texture %d, bigger than maximun %d", h, maxSize);
        h = maxSize;
    }
}

static bool haveBufferObjects()
{
    // GLEW leaves these function pointers null when the driver lacks the call, so they are tested
    // before use.
    return glGenBuffers && glBindBuffer && glBufferData && glMapBuffer && glUnmapBuffer && glDeleteBuffers;
}

bool voraTexture::persistentMapping = true;

static bool havePersistentMapping()
{
    return voraTexture::persistentMapping && GLEW_ARB_buffer_storage && glBufferStorage && glMapBufferRange &&
           glFenceSync && glClientWaitSync;
}

// Used for both the storage and the mapping, since a mapping may only ask for access the storage
// was created with. The coherent bit lets the card see plain memory writes without an explicit
// flush.
static const GLbitfield PERSISTENT_MAP =
    GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;

void voraTexture::allocateImage(size_t size, char*& image, std::vector<char>& store, GLuint* buffers)
{
    image = nullptr;
    if (usePBO && !haveBufferObjects()) {
        vora::printLog("voraTexture::renewTexture : pixel buffer objects are not supported, uploading directly");
        usePBO = false;
    }
    // Remembered per texture, so a later change of persistentMapping does not affect how this
    // image is uploaded and released.
    persistentImage = usePBO && havePersistentMapping();
    if (persistentImage) {
        glGenBuffers(1, &buffers[0]);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        glBufferStorage(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)size, nullptr, PERSISTENT_MAP);
        image = (char*)glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, (GLsizeiptr)size, PERSISTENT_MAP);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (image) {
            memset(image, 0, size);
            std::vector<char>().swap(store);
            pboIndex = 0;
            return;
        }
        // Storage from glBufferStorage cannot be resized by glBufferData, so the fallback below
        // starts with new buffers.
        deleteBuffers(buffers);
        persistentImage = false;
    }
    store.assign(size, 0);
    // Points into store, so store must not be resized while the image is in use.
    image = store.data();
    if (!usePBO)
        return;
    glGenBuffers(2, buffers);
    for (int i = 0; i < 2; i++) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[i]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)size, nullptr, GL_STREAM_DRAW);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    pboIndex = 0;
}

void voraTexture::releaseImage(char*& image, std::vector<char>& store, GLuint* buffers)
{
    // Reads persistentImage as allocateImage left it, so the image has to be released before a new
    // one is allocated.
    if (persistentImage && buffers[0] != VORA_NO_GL_NAME && image) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    image = nullptr;
    std::vector<char>().swap(store);
    deleteBuffers(buffers);
}

void voraTexture::deleteBuffers(GLuint* buffers)
{
    for (int i = 0; i < 2; i++) {
        if (buffers[i] != VORA_NO_GL_NAME && glDeleteBuffers)
            glDeleteBuffers(1, &buffers[i]);
        buffers[i] = VORA_NO_GL_NAME;
    }
}

// Clears the fence once it has waited, so later blocks of the same frame pass straight through.
// The flush bit makes sure the fence itself reaches the card, and the wait is limited to one
// second, given in nanoseconds.
void voraTexture::prepareWrite()
{
    if (!uploadFence)
        return;
    // The first block after an upload waits for the card to have read the image; a second
    // mapped image would avoid the wait but cost a whole-image copy per frame.
    glClientWaitSync(uploadFence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
    glDeleteSync(uploadFence);
    uploadFence = nullptr;
}

void voraTexture::fenceUpload()
{
    if (!persistentImage)
        return;
    // Two uploads without a block between them leave an older fence; the new one also covers the
    // commands before it, so the old one can go.
    if (uploadFence)
        glDeleteSync(uploadFence);
    uploadFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// The texture receives the image as it is now, so the frame uploaded is the frame given.
// Without persistent mapping the image is copied into fresh storage of the next buffer,
// so the copy never waits for a transfer still reading the other one.
void voraTexture::uploadFrom(GLuint* buffers, int index, char* image, GLuint texture)
{
    if (texture == VORA_NO_GL_NAME || !image || pixelBytes == 0)
        return;
    // Rows are packed. With the default alignment of 4, a row of 5 three-byte texels would be read
    // as 16 bytes instead of 15 and the picture would slant.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(target, texture);
    if (persistentImage) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        // While an unpack buffer is bound the pointer is an offset into it, so null means its
        // first byte.
        transferImage(nullptr, pixelBytes);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return;
    }
    const void* source = image;
    bool fromBuffer = false;
    if (usePBO && buffers[index] != VORA_NO_GL_NAME) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[index]);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)pixelBytes, nullptr, GL_STREAM_DRAW);
        void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        if (mapped) {
            memcpy(mapped, image, pixelBytes);
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            source = nullptr;
            fromBuffer = true;
        } else {
            // Mapping failed, so the upload reads host memory; with the buffer still bound, that
            // address would be taken as an offset.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
    }
    transferImage(source, pixelBytes);
    if (fromBuffer)
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

void voraTexture::transferImage(const void* source, size_t size)
{
    // OpenGL works out the byte count from the size and format here; the size argument serves
    // kinds that override this.
    glTexSubImage2D(target, 0, 0, 0, width, height, glFormat, glType, source);
}

void voraTexture::uploadTexture()
{
    // Alternates between buffers 0 and 1; a persistently mapped image ignores the index and stays
    // in buffer 0.
    pboIndex = (pboIndex + 1) % 2;
    uploadFrom(pbo, pboIndex, pixels, texID);
    // Has to follow the transfer, since a fence covers only commands issued before it.
    fenceUpload();
    // Taken together with the pixels, so a new layout's coordinates are never used with the old
    // frame.
    shownCoordRect = texCoordRect;
    GLprintError("voraTexture", __LINE__);
}

// Can be called repeatedly. Afterwards pixels is null, so copyRows returns -1 and uploadFrom does
// nothing until renewTexture runs. width and height keep their old values, which is why
// needsRenewal tests texID as well.
void voraTexture::deleteTexture()
{
    if (texID != VORA_NO_GL_NAME)
        glDeleteTextures(1, &texID);
    texID = VORA_NO_GL_NAME;
    if (uploadFence) {
        glDeleteSync(uploadFence);
        uploadFence = nullptr;
    }
    releaseImage(pixels, hostImage, pbo);
    pixelBytes = 0;
}

bool voraTexture::needsRenewal(int& w, int& h) const
{
    neededSize(w, h);
    // A texture is kept while it is large enough both ways: one of 800x600 serves 640x480, but
    // 900x500 needs a new one, made at exactly 900x500. An empty size never asks for one.
    if (texID != VORA_NO_GL_NAME && width >= w && height >= h)
        return false;
    return w > 0 && h > 0;
}

GLuint voraTexture::newTexture(GLenum filter)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    setSampling(filter);
    return name;
}

void voraTexture::setSampling(GLenum filter)
{
    // The default minifying filter expects mipmaps, and without them the texture would count as
    // incomplete. Clamping keeps the opposite edge from bleeding in when filtering.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void voraTexture::drawQuad(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top)
{
    // A negative override means the quad's own alpha; 0 is a real override and makes it fully
    // transparent where blending is on.
    int shown = overrideAlpha >= 0 ? overrideAlpha : alpha;
    glColor4ub(255, 255, 255, (GLubyte)shown);
    float s = 0, t = 0;
    glBegin(GL_QUADS);
    // Corners 0 to 3 run from bottom left counter-clockwise, in the same order as the vertices.
    shownCoordRect.genTexCoord(0, s, t);
    glTexCoord2f(s, t);
    glVertex3f(left, bottom, -depth);
    shownCoordRect.genTexCoord(1, s, t);
    glTexCoord2f(s, t);
    glVertex3f(right, bottom, -depth);
    shownCoordRect.genTexCoord(2, s, t);
    glTexCoord2f(s, t);
    glVertex3f(right, top, -depth);
    shownCoordRect.genTexCoord(3, s, t);
    glTexCoord2f(s, t);
    glVertex3f(left, top, -depth);
    glEnd();
}

// ---- voraTextureRGB

voraTextureRGB::voraTextureRGB(int w, int h, voraPixFmt format) : voraTexture(w, h, format) {}

voraTextureRGB::~voraTextureRGB() { deleteTexture(); }

int voraTextureRGB::copyIntoTexture(int x, int y, int w, int h, char* data)
{
    int bpp = getPixelSize(pixelFormat);
    // Must come before the copy, or the card could still be reading the mapped image while it
    // changes.
    prepareWrite();
    return copyRows(pixels, width, height, bpp, x, y, w, h, data, bpp, 0);
}

int voraTextureRGB::renewTexture()
{
    int w, h;
    if (!needsRenewal(w, h))
        return 0;
    // Drops the old picture too; voraMontage::init therefore fills a larger texture beside the
    // drawn one.
    deleteTexture();
    width = w;
    height = h;
    size_t size = (size_t)w * h * getPixelSize(pixelFormat);
    allocateImage(size, pixels, hostImage, pbo);
    pixelBytes = size;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texID = newTexture(GL_LINEAR);
    // Null only reserves storage here because allocateImage leaves no unpack buffer bound.
    glTexImage2D(GL_TEXTURE_2D, 0, glInternalFormat, width, height, 0, glFormat, glType, nullptr);
    // Sends the zeroed image, as the new texture's contents are otherwise undefined.
    uploadFrom(pbo, pboIndex, pixels, texID);
    return GLprintError("voraTextureRGB", __LINE__) ? -1 : 0;
}

void voraTextureRGB::draw(float depth, int alpha, int overrideAlpha, float left, float right, float bottom, float top)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texID);
    drawQuad(depth, alpha, overrideAlpha, left, right, bottom, top);
}
