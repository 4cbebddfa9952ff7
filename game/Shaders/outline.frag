#version 330 core
// The rim of a highlighted instance.
in vec4 rimColour;
out vec4 fragColor;
void main() {
    if (rimColour.a <= 0.001)
        discard;
    fragColor = rimColour;
}
