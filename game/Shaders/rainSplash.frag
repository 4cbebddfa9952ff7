#version 330 core
// A fading splash.

in float fade;

out vec4 fragColor;

void main() {
    if (fade <= 0.0)
        discard;
    fragColor = vec4(0.8, 0.85, 0.9, 0.5 * fade);
}
