#pragma once

#include <cstdio>
#include <string>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>

// A brick type's collision shape in a few words: "hull points=N", "box half=X,Y,Z",
// "compound boxes=N", or "none".
inline std::string describeCollision(btCollisionShape const* shape) {
    if (!shape)
        return "none";
    char text[160];
    if (auto const* hull = dynamic_cast<btConvexHullShape const*>(shape)) {
        std::snprintf(text, sizeof(text), "hull points=%d", hull->getNumPoints());
    } else if (auto const* box = dynamic_cast<btBoxShape const*>(shape)) {
        btVector3 half = box->getHalfExtentsWithMargin();
        std::snprintf(text, sizeof(text), "box half=%g,%g,%g", double(half.x()), double(half.y()), double(half.z()));
    } else if (auto const* compound = dynamic_cast<btCompoundShape const*>(shape)) {
        std::snprintf(text, sizeof(text), "compound boxes=%d", compound->getNumChildShapes());
    } else {
        return "other";
    }
    return text;
}
