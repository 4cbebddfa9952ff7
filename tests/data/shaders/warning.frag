#version 330 core
// Compiles with a warning only: the extension does not exist.
#extension GL_QVL_not_an_extension : warn
out vec4 color;

void main() {
    color = vec4(1.0);
}
