// The node's GLSL programs. The vertex program is shared; each fragment program turns one
// pixel layout into RGB on the card.
#include "voraShaders.h"

// Passes the fixed-function coordinates, colour and position through, so that each fragment
// program can fetch its texels at gl_TexCoord[0]. The YUV program samples a rectangle texture,
// whose coordinates count texels, and so can step to a neighbour: column 5 is odd, so it takes U
// from texel 4 and V from itself. The other two use ordinary 2-D samplers with coordinates from 0
// to 1. Code that sets the samplers finds them by their uniform names yuvtex, image, tex0 and
// tex1, so renaming one here means changing it there too.
const char* const voraVertexShaderSource = "#extension GL_ARB_texture_rectangle : enable\n"
                                           "void main()\n"
                                           "{\n"
                                           "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                           "    gl_FrontColor = gl_Color;\n"
                                           "    gl_Position = ftransform();\n"
                                           "}\n";

// Texel 2k holds (U, Y0) and texel 2k+1 holds (V, Y1) of pixel pair k.
const char* const voraYUVFragmentSource =
    "#extension GL_ARB_texture_rectangle : enable\n"
    "uniform sampler2DRect yuvtex;\n"
    "void main()\n"
    "{\n"
    "    float column = floor(gl_TexCoord[0].x);\n"
    "    float row = gl_TexCoord[0].y;\n"
    "    vec4 here = texture2DRect(yuvtex, vec2(column + 0.5, row));\n"
    "    float U, V;\n"
    "    if (mod(column, 2.0) > 0.5) {\n"
    "        U = texture2DRect(yuvtex, vec2(column - 0.5, row)).r;\n"
    "        V = here.r;\n"
    "    } else {\n"
    "        U = here.r;\n"
    "        V = texture2DRect(yuvtex, vec2(column + 1.5, row)).r;\n"
    "    }\n"
    "    float y = 1.1640625 * (here.a - 0.0625);\n"
    "    float u = U - 0.5;\n"
    "    float v = V - 0.5;\n"
    "    gl_FragColor = vec4(y + 1.59765625 * v, y - 0.390625 * u - 0.8125 * v, y + 2.015625 * u, 1.0);\n"
    "}\n";

// Luma sits in alpha, which DXT5 codes apart from the colours and more finely. Blue carries the
// factor by which the chroma was enlarged before compression: byte 0 gives scale 1, byte 8 gives 2
// and byte 24 gives 4. The offset 0.5 * 256 / 255 equals 128 / 255, so chroma byte 128 is exactly
// neutral. For bytes r 136, g 128, b 8 and a 100 the scale is 2, Co is 4 and Cg is 0, which gives
// RGB 104, 100, 96.
const char* const voraDXT5YCOCGFragmentSource = "uniform sampler2D image;\n"
                                                "void main()\n"
                                                "{\n"
                                                "    vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                                                "    float scale = c.b * (255.0 / 8.0) + 1.0;\n"
                                                "    float Co = (c.r - 0.5 * 256.0 / 255.0) / scale;\n"
                                                "    float Cg = (c.g - 0.5 * 256.0 / 255.0) / scale;\n"
                                                "    float Y = c.a;\n"
                                                "    gl_FragColor = vec4(Y + Co - Cg, Y + Cg, Y - Co - Cg, 1.0);\n"
                                                "}\n";

// Even window rows (from the bottom) show the second image, odd rows the first.
const char* const voraS3DRGBFragmentSource = "uniform sampler2D tex0;\n"
                                             "uniform sampler2D tex1;\n"
                                             "void main()\n"
                                             "{\n"
                                             "    float row = gl_FragCoord.y / 2.0;\n"
                                             "    if (row - floor(row) < 0.5)\n"
                                             "        gl_FragColor = texture2D(tex1, gl_TexCoord[0].st);\n"
                                             "    else\n"
                                             "        gl_FragColor = texture2D(tex0, gl_TexCoord[0].st);\n"
                                             "}\n";
