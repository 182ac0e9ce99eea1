// OpenGL error reporter and GLSL program builder of the display node.
// Info logs go to standard error; a failed build returns 0 so the caller can retry later.
#include "glslUtil.h"

#include <GL/glu.h>
#include <cstdio>
#include <vector>

// Builds shader programs and drains pending OpenGL errors, with the text going to standard error.
// GLSLinstallShaders checks the entry points, compiles and attaches each given source through
// attachShader, then links, deleting the program when a step fails. Both kinds of info log end in
// printInfoLog, whose callers query the length first. A current context with GLEW initialised must
// exist before a build, since GLEW's function pointers are null until then.
int GLprintError(char const* file, int line)
{
    int found = 0;
    // glGetError keeps returning an error without a context; the bound stops a spin.
    for (int i = 0; i < 32; i++) {
        GLenum err = glGetError();
        if (err == GL_NO_ERROR)
            break;
        fprintf(stderr, "GLSL> glError in file %s @ line %d: %s\n", file, line, (const char*)gluErrorString(err));
        found = 1;
    }
    return found;
}

bool GLSLavailable()
{
    // GLEW leaves an entry point null when the driver lacks it, and calling it would crash, so the
    // pointers themselves are tested here.
    return glCreateProgram && glCreateShader && glShaderSource && glCompileShader && glAttachShader && glLinkProgram &&
           glGetShaderiv && glGetProgramiv && glGetShaderInfoLog && glGetProgramInfoLog && glUseProgram &&
           glGetUniformLocation && glUniform1i;
}

static void printInfoLog(GLint length, bool isProgram, GLuint name)
{
    if (length <= 0)
        return;
    std::vector<char> log;
    try {
        // One zero-filled byte beyond the reported length keeps the text terminated even if the
        // driver writes nothing: a length of 20 gives 21 bytes.
        log.resize((size_t)length + 1);
    } catch (...) {
        fprintf(stderr, "GLSL> ERROR: Could not allocate InfoLog buffer\n");
        return;
    }
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(name, length, &written, log.data());
    else
        glGetShaderInfoLog(name, length, &written, log.data());
    if (written > 0 && log[0] != '\0')
        fprintf(stderr, isProgram ? "GLSL> Program InfoLog:%s\n" : "GLSL> Shader InfoLog:%s\n", log.data());
}

void GLSLprintShaderInfoLog(GLuint shader)
{
    // Errors left by earlier calls are drained first, so that those reported after the query
    // belong to the query.
    GLprintError("glslUtil", __LINE__);
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    GLprintError("glslUtil", __LINE__);
    printInfoLog(length, false, shader);
    GLprintError("glslUtil", __LINE__);
}

void GLSLprintProgramInfoLog(GLuint program)
{
    GLprintError("glslUtil", __LINE__);
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    GLprintError("glslUtil", __LINE__);
    printInfoLog(length, true, program);
    GLprintError("glslUtil", __LINE__);
}

static bool attachShader(GLuint program, GLenum kind, char const* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLprintError("glslUtil", __LINE__);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // The log is printed before the status is tested, so warnings from a successful compile appear
    // too.
    GLSLprintShaderInfoLog(shader);
    if (!compiled) {
        glDeleteShader(shader);
        return false;
    }
    glAttachShader(program, shader);
    // The program keeps the attached shader alive.
    glDeleteShader(shader);
    return true;
}

GLuint GLSLinstallShaders(char const* vertexSource, char const* fragmentSource)
{
    if (!GLSLavailable()) {
        fprintf(stderr, "GLSL> ERROR: shader programs are not supported by this OpenGL\n");
        return 0;
    }
    GLuint program = glCreateProgram();
    // A null source skips its stage. Deleting the program on failure also releases a shader
    // attached before it.
    if (vertexSource && !attachShader(program, GL_VERTEX_SHADER, vertexSource)) {
        glDeleteProgram(program);
        return 0;
    }
    if (fragmentSource && !attachShader(program, GL_FRAGMENT_SHADER, fragmentSource)) {
        glDeleteProgram(program);
        return 0;
    }
    glLinkProgram(program);
    GLprintError("glslUtil", __LINE__);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLSLprintProgramInfoLog(program);
    if (!linked) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}
