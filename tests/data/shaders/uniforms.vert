#version 330 core
// Test program for uniform arrays and registered uniform values.
layout(location = 0) in vec3 position;
uniform mat4 bones[2];

void main() {
    gl_Position = bones[0] * bones[1] * vec4(position, 1.0);
}
