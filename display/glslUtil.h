// OpenGL error reporting and the GLSL helpers that build the node's shader programs.
// Every unit of the display node reports pending OpenGL errors through GLprintError.
#pragma once
#include <GL/glew.h>

// Writes one line per pending OpenGL error; 1 when at least one was pending, else 0.
int GLprintError(char const* file, int line);
// Compiles and links a program from the given sources (either may be null); 0 on failure.
GLuint GLSLinstallShaders(char const* vertexSource, char const* fragmentSource);
void GLSLprintShaderInfoLog(GLuint shader);
void GLSLprintProgramInfoLog(GLuint program);
// True when the shader entry points GLEW found are all present.
bool GLSLavailable();
