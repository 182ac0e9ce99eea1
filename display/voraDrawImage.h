// Images of draw objects: decoded with MagickWand from Base64 text or from a file under
// the installation's images directory, and uploaded as mipmapped textures.
#pragma once
#include <GL/glew.h>

#include <string>
#include <vector>

class TiXmlElement;

// Largest encoded image accepted, and largest side of a decoded one, in pixels.
const size_t VORA_MAX_IMAGE_BYTES = 32u * 1024 * 1024;
const unsigned VORA_MAX_IMAGE_SIDE = 8192;

// Decodes an encoded PNG or JPEG in memory into bottom-up RGBA rows; 1, or 0 on failure.
// The caller frees *pixels with free().
int getRGBA(const char* data, int length, unsigned char** pixels, unsigned* width, unsigned* height);
// The same for an image file named relative to the installation directory.
int getRGBA(const char* name, unsigned char** pixels, unsigned* width, unsigned* height);
GLuint getTextureFromBuffer(const char* data, int length);
GLuint getTextureFromFile(const char* name);
// The texture of the image element `child` under `parent`; 0 when missing or unreadable.
GLuint getTextureFromXml(TiXmlElement* parent, const char* child);

// Strict Base64 (RFC 4648 alphabet, "=" padding); false for any other character.
bool voraDecodeBase64(const char* text, std::vector<char>& out);
// The full path of an image name that stays under $VORA_DIRECTORY/images; empty when refused.
std::string voraImagePath(const char* name);
// "PNG" or "JPEG" from the first bytes, or null for any other content.
const char* voraImageFormat(const char* data, size_t length);
