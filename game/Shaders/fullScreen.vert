#version 330 core
// One triangle covering the viewport, made from the vertex index alone (no vertex data);
// screenUv runs 0..1 across the viewport.

out vec2 screenUv;

void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    screenUv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
