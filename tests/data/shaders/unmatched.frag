#version 330 core
// Compiles, but declares a uniform of the vertex stage with another type, so linking fails.
uniform vec4 bones[2];
out vec4 color;

void main() {
    color = bones[0] + bones[1];
}
