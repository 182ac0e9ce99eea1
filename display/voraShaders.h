// Sources of the display node's built-in GLSL programs (YUV, DXT5-YCoCg, stereo rows).
#pragma once

extern const char* const voraVertexShaderSource;
extern const char* const voraYUVFragmentSource;
extern const char* const voraDXT5YCOCGFragmentSource;
extern const char* const voraS3DRGBFragmentSource;
