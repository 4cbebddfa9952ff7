#pragma once

// Wheel, steering-wheel and seat types added by hand to a server's catalogue, and bricks of any
// size made with them, for vehicles built in tests and benchmarks.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bricks/Brick.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"

namespace qvl::vehicles::test {

struct VehiclePartTypes {
    explicit VehiclePartTypes(bricks::BrickTypes& types) {
        for (auto [name, part] : {std::pair{"test wheel", 1}, {"test steering", 2}, {"test seat", 3}}) {
            auto type = std::make_unique<bricks::SpecialBrickType>();
            type->name = name;
            type->vehiclePart = static_cast<uint8_t>(part);
            types.specials.push_back(std::move(type));
            // Named in the catalogue's index too, so that saves read them back by name.
            types.specialIndex[name] = static_cast<unsigned>(types.specials.size() - 1);
            typeOf[part] = static_cast<uint16_t>(types.specials.size());
        }
    }
    // A brick of the part (0 body, 1 wheel, 2 steering wheel, 3 seat); only a steering wheel
    // takes the angle.
    bricks::Brick brick(int x, int y, int z, int width, int height, int length, int part = 0, int angle = 1) const {
        bricks::Brick made;
        made.x = x;
        made.y = y;
        made.z = z;
        made.width = static_cast<uint8_t>(width);
        made.height = static_cast<uint8_t>(height);
        made.length = static_cast<uint8_t>(length);
        made.type = part ? typeOf[part] : 0;
        made.angle = static_cast<uint8_t>(part == 2 ? angle : 0);
        return made;
    }

    // A small car 10 plates up: a steering wheel, passenger seats behind it, ten body bricks in
    // a row and four wheels.
    std::vector<bricks::Brick> smallCar(int passengerSeats = 0) const {
        std::vector<bricks::Brick> list{brick(1, 13, 0, 1, 1, 1, 2, 1)};
        for (int seat = 0; seat < passengerSeats; seat++)
            list.push_back(brick(2, 13, 3 + 2 * seat, 1, 1, 1, 3));
        for (int index = 0; index < 10; index++)
            list.push_back(brick(1, 12, index, 4, 1, 1));
        for (int x : {0, 5})
            for (int z : {0, 8})
                list.push_back(brick(x, 10, z, 1, 1, 1, 1));
        return list;
    }

    uint16_t typeOf[4] = {}; // by part
};

} // namespace qvl::vehicles::test
