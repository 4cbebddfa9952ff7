#version 330 core
// Unlit, so the lines read the same by day and by night.

in vec3 colour;
out vec4 fragColor;

void main() {
    fragColor = vec4(colour, 1.0);
}
