#version 330 core
// A soft round glow, added to the picture.

in vec2 corner;
in vec3 coronaColour;
out vec4 fragColor;

void main() {
    float r = length(corner);
    float glow = max(1.0 - r, 0.0);
    glow *= glow;
    fragColor = vec4(coronaColour * glow, 1.0);
}
