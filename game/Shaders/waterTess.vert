#version 400 core
// Tessellated water: the coarse grid's cells around the camera (snapped to the grid spacing),
// handed on flat; the control stage cuts the near ones finer and the evaluation stage raises
// every new vertex by the wave trains.

layout(location = 0) in vec2 gridPosition; // -1..1 across the square

uniform float surfaceRadius; // half the square's side, world units
uniform float gridSpacing;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

out vec3 controlPosition;

void main() {
    vec2 centre = floor(cameraPosition.xz / max(gridSpacing, 0.001)) * gridSpacing;
    vec2 place = centre + gridPosition * surfaceRadius;
    controlPosition = vec3(place.x, 0.0, place.y);
}
