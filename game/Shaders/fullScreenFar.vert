#version 330 core
// One triangle covering the viewport on the far plane (depth 1), made from the vertex index
// alone: with the depth test less-or-equal it only reaches pixels that nothing was drawn on.

out vec2 screenUv;

void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    screenUv = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 1.0, 1.0);
}
