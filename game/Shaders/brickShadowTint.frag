#version 330 core
// The colour light keeps through a translucent brick, drawn with minimum blending over white.
in vec4 colour;
out vec4 fragColor;
void main() {
    fragColor = vec4(mix(vec3(1.0), colour.rgb, colour.a), 1.0);
}
