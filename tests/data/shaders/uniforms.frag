#version 330 core
uniform float brightness;
uniform int mode;
uniform vec3 tint;
uniform mat4 colorMatrix;
out vec4 color;

void main() {
    color = colorMatrix * vec4(tint * brightness, float(mode));
}
