#version 330 core
// Depth only.
in vec4 colour;
void main() {
}
