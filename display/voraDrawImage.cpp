// Image reading for draw objects. Only the image formats the system uses are decoded, the
// format is named to MagickWand from the magic bytes, and sizes are bounded before decoding.
#include "voraDrawImage.h"

#include <GL/glu.h>
#include <tinyxml.h>
#include <wand/MagickWand.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "glslUtil.h"
#include "voraUtil.h"

// MagickWandGenesis must run before a wand is created; the static flag keeps it to one run, made
// on the first image that gets as far as decoding.
static void magickStart()
{
    static bool started = false;
    if (!started) {
        MagickWandGenesis();
        started = true;
    }
}

// Compares the leading bytes with the two signatures. Each length test stands before its memcmp,
// so a buffer shorter than the signature is not read past its end. A null result makes getRGBA
// refuse the data before MagickWand sees it.
const char* voraImageFormat(const char* data, size_t length)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    static const unsigned char jpeg[3] = {0xff, 0xd8, 0xff};
    if (data && length >= sizeof(png) && memcmp(data, png, sizeof(png)) == 0)
        return "PNG";
    if (data && length >= sizeof(jpeg) && memcmp(data, jpeg, sizeof(jpeg)) == 0)
        return "JPEG";
    return nullptr;
}

// Works in two passes over the same blob: a ping for the size, then the full decode. *pixels is
// null after any failure past the argument check, and every exit after NewMagickWand destroys the
// wand. On success the buffer holds width * height * 4 bytes.
int getRGBA(const char* data, int length, unsigned char** pixels, unsigned* width, unsigned* height)
{
    if (!data || length <= 0 || !pixels || !width || !height)
        return 0;
    *pixels = nullptr;
    const char* format = voraImageFormat(data, (size_t)length);
    if (!format) {
        vora::printLog("getRGBA : not a PNG or JPEG image");
        return 0;
    }
    if ((size_t)length > VORA_MAX_IMAGE_BYTES) {
        vora::printLog("getRGBA : image of %d bytes is too large", length);
        return 0;
    }
    magickStart();
    MagickWand* wand = NewMagickWand();
    MagickSetFormat(wand, format);
    // The header alone gives the size, so an oversized picture is refused before decoding.
    if (MagickPingImageBlob(wand, data, (size_t)length) == MagickFalse) {
        DestroyMagickWand(wand);
        return 0;
    }
    size_t w = MagickGetImageWidth(wand), h = MagickGetImageHeight(wand);
    if (w == 0 || h == 0 || w > VORA_MAX_IMAGE_SIDE || h > VORA_MAX_IMAGE_SIDE) {
        vora::printLog("getRGBA : image of %zux%zu pixels is refused", w, h);
        DestroyMagickWand(wand);
        return 0;
    }
    // Clearing drops the pinged image so the wand holds just the decoded one. It also drops the
    // format, which is why the format is set again before reading.
    ClearMagickWand(wand);
    MagickSetFormat(wand, format);
    if (MagickReadImageBlob(wand, data, (size_t)length) == MagickFalse) {
        DestroyMagickWand(wand);
        return 0;
    }
    // The size is read again because the flip, the allocation and the export rely on the decoded
    // image, not on the pinged one.
    w = MagickGetImageWidth(wand);
    h = MagickGetImageHeight(wand);
    if (w == 0 || h == 0 || w > VORA_MAX_IMAGE_SIDE || h > VORA_MAX_IMAGE_SIDE) {
        DestroyMagickWand(wand);
        return 0;
    }
    // PNG and JPEG rows come top first, while OpenGL takes the first row as the bottom of the
    // texture.
    MagickFlipImage(wand);
    // With both sides at the 8192 limit this is 8192 * 8192 * 4 = 268435456 bytes, so the product
    // cannot overflow size_t.
    unsigned char* out = (unsigned char*)calloc(w * h, 4);
    if (!out) {
        DestroyMagickWand(wand);
        return 0;
    }
    if (MagickExportImagePixels(wand, 0, 0, w, h, "RGBA", CharPixel, out) == MagickFalse) {
        free(out);
        DestroyMagickWand(wand);
        return 0;
    }
    DestroyMagickWand(wand);
    *pixels = out;
    *width = (unsigned)w;
    *height = (unsigned)h;
    return 1;
}

// Checks the name as text and does not look at the disk; a missing file shows up when getRGBA
// opens the path. An unset or empty VORA_DIRECTORY refuses every name.
std::string voraImagePath(const char* name)
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (!dir || !*dir || !name)
        return "";
    std::string relative = name;
    static const std::string prefix = "images/";
    // Relative to the installation, inside images/, no parent steps, no coder prefix or
    // frame suffix that an image library could read as an instruction.
    if (relative.size() <= prefix.size() || relative.compare(0, prefix.size(), prefix) != 0 ||
        relative.find_first_of(":[]\\") != std::string::npos || relative.size() > 1024)
        return "";
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Walks the parts between slashes. "images/a/../b.png" fails at "..", and
        // "images/a//b.png" fails at the empty part between the two slashes.
        if (part == ".." || part == "." || (part.empty() && end != std::string::npos))
            return "";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string(dir) + "/" + relative;
}

// Resolves the name, loads the whole file and passes the bytes to the in-memory overload, so files
// and Base64 data meet the same format and size checks.
int getRGBA(const char* name, unsigned char** pixels, unsigned* width, unsigned* height)
{
    std::string path = voraImagePath(name);
    if (path.empty()) {
        vora::printLog("getRGBA : image name refused: %s", name ? name : "(null)");
        return 0;
    }
    // Opening at the end lets tellg give the file size before anything is allocated. A failed
    // tellg returns -1 and is refused with the empty files.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        vora::printLog("\n\n======>> getRGBA ERROR in MagickGetImagePixels.... %s\n", path.c_str());
        return 0;
    }
    std::streamoff size = in.tellg();
    if (size <= 0 || (size_t)size > VORA_MAX_IMAGE_BYTES) {
        vora::printLog("getRGBA : image file %s has a size of %lld bytes", path.c_str(), (long long)size);
        return 0;
    }
    std::vector<char> bytes((size_t)size);
    in.seekg(0);
    if (!in.read(bytes.data(), size)) {
        vora::printLog("\n\n======>> getRGBA ERROR in MagickGetImagePixels.... %s\n", path.c_str());
        return 0;
    }
    if (!getRGBA(bytes.data(), (int)bytes.size(), pixels, width, height)) {
        vora::printLog("\n\n======>> getRGBA ERROR in MagickGetImagePixels.... %s\n", path.c_str());
        return 0;
    }
    return 1;
}

// Takes ownership of pixels and frees them once GLU has built the texture. Needs a current OpenGL
// context and leaves the new texture bound.
static GLuint textureFromPixels(unsigned char* pixels, unsigned width, unsigned height)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Builds the complete mipmap chain, which the GL_LINEAR_MIPMAP_LINEAR filter needs for the
    // texture to be usable.
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, (GLint)width, (GLint)height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLprintError("voraDrawImage", __LINE__);
    free(pixels);
    return texture;
}

GLuint getTextureFromBuffer(const char* data, int length)
{
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (!getRGBA(data, length, &pixels, &width, &height))
        return 0;
    return textureFromPixels(pixels, width, height);
}

GLuint getTextureFromFile(const char* name)
{
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (!getRGBA(name, &pixels, &width, &height))
        return 0;
    return textureFromPixels(pixels, width, height);
}

// Collects four 6-bit digits into 24 bits and writes them out as three bytes: "TWFu" becomes
// "Man". Blanks and line breaks count as invalid characters. Empty text succeeds with an empty
// result, so callers check for that themselves. After a false return, out may hold the bytes
// decoded so far.
bool voraDecodeBase64(const char* text, std::vector<char>& out)
{
    out.clear();
    if (!text)
        return false;
    size_t length = strlen(text);
    // Four characters give three bytes, so the decoded size is bounded before memory is reserved.
    if (length / 4 * 3 > VORA_MAX_IMAGE_BYTES)
        return false;
    out.reserve(length / 4 * 3);
    unsigned value = 0;
    int count = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else if (c == '=' && count >= 2)
            break;  // padding in the third or fourth place ends the data
        else
            return false;
        value = (value << 6) | (unsigned)digit;
        if (++count == 4) {
            out.push_back((char)(value >> 16));
            out.push_back((char)(value >> 8));
            out.push_back((char)value);
            value = 0;
            count = 0;
        }
    }
    // Leftover digits of an incomplete group: three carry 18 bits, of which two bytes are used
    // ("TWE=" gives "Ma"), and two carry 12 bits for one byte ("TQ==" gives "M"). A single digit
    // has too few bits for a byte and is an error.
    if (count == 3) {
        out.push_back((char)(value >> 10));
        out.push_back((char)(value >> 2));
    } else if (count == 2) {
        out.push_back((char)(value >> 4));
    } else if (count == 1) {
        return false;
    }
    return true;
}

// The "format" attribute picks the source: 1 means the text is an image file name, 0 or no
// attribute means Base64 data. Other values give no texture.
GLuint getTextureFromXml(TiXmlElement* parent, const char* child)
{
    TiXmlElement* element = parent && child ? parent->FirstChildElement(child) : nullptr;
    if (!element)
        return 0;
    int format = 0;
    element->QueryIntAttribute("format", &format);
    const char* text = element->GetText();
    if (!text)
        return 0;
    if (format == 1)
        return getTextureFromFile(text);
    if (format != 0)
        return 0;
    std::vector<char> bytes;
    if (!voraDecodeBase64(text, bytes) || bytes.empty()) {
        vora::printLog("getTextureFromXml : image \"%s\" is not valid Base64", child);
        return 0;
    }
    return getTextureFromBuffer(bytes.data(), (int)bytes.size());
}
