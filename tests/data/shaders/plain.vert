#version 330 core
// Test program without blocks or samplers.
layout(location = 0) in vec3 position;

void main() {
    gl_Position = vec4(position, 1.0);
}
