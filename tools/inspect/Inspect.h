#pragma once

#include <string>
#include <vector>

// Each subcommand: the arguments after its name; returns the exit status.
// (Declare new subcommands here and add their row to the table in Inspect.cpp.)

// qvl-inspect json FILE: parses the file as JSON; 0 when it parses, 1 with the reader's message.
int inspectJson(std::vector<std::string> const& arguments);
// qvl-inspect zip ARCHIVE DIR: lists the archive's members and unpacks it into DIR; 1 with the
// reader's message when it is refused.
int inspectZip(std::vector<std::string> const& arguments);
// qvl-inspect dts FILE: meshes, nodes, materials and sequences of a DTS shape as the game loads
// it; 1 after the reader's message when the shape is refused.
int inspectDts(std::vector<std::string> const& arguments);
// qvl-inspect model FILE: meshes, nodes, materials, animations and collision box of a model
// descriptor (or a ".dts" shape) as the server loads it; 1 after the loader's messages when it
// does not load.
int inspectModel(std::vector<std::string> const& arguments);
// qvl-inspect terrain FILE: settings, heightmap size and height range, offered files and physics
// tiles of a "terrain.txt" given relative to the game folder (the working folder); 1 with the
// loader's message when it does not load.
int inspectTerrain(std::vector<std::string> const& arguments);
// qvl-inspect blb FILE: size, kind, face groups, occupancy and collision shape of a ".blb" brick
// shape; 1 after the reader's messages when the shape is refused.
int inspectBlb(std::vector<std::string> const& arguments);
// qvl-inspect catalog TYPES [ADDONS]: the brick type catalogue loaded from a types folder and an
// add-on folder, one type a line in catalogue order (special types with their type numbers).
int inspectCatalog(std::vector<std::string> const& arguments);
// qvl-inspect save FILE [--bricks] [--types DIR]: version, info block, counts, skipped records and
// missing types of a binary brick save, read with the catalogue of "Assets/brick/types" in the
// working folder (or DIR); with --bricks one line per brick. 1 when it is no save or ends early.
int inspectSave(std::vector<std::string> const& arguments);
// qvl-inspect bls FILE [--bricks] [--types DIR]: counts, refused bricks and unknown types of a
// Blockland ".bls" save; 1 when it ends before its colour palette does.
int inspectBls(std::vector<std::string> const& arguments);
// A sound file: channels, rate and frames as the game decodes it, or the decoder's message.
int inspectSound(std::vector<std::string> const& arguments);
