1x1|1x1.blb
1x2|1x2.blb
1x3|1x3.blb
1x4|1x4.blb
1x6|1x6.blb
1x8|1x8.blb
1x10|1x10.blb
1x12|1x12.blb
1x16|1x16.blb
2x2|2x2.blb
2x3|2x3.blb
2x4|2x4.blb
2x6|2x6.blb
2x8|2x8.blb
2x10|2x10.blb
1x1F|1x1f.blb
1x2F|1x2f.blb
1x3F|1x3f.blb
1x4F|1x4f.blb
1x6F|1x6f.blb
1x8F|1x8f.blb
1x10F|1x10f.blb
1x12F|1x12f.blb
1x16F|1x16f.blb
2x2F|2x2f.blb
2x3F|2x3f.blb
2x4F|2x4f.blb
2x6F|2x6f.blb
2x8F|2x8f.blb
2x10F|2x10f.blb
4x4F|4x4f.blb
4x6F|4x6f.blb
4x8F|4x8f.blb
6x6F|6x6f.blb
6x8F|6x8f.blb
8x8F|8x8f.blb
16x16 Base|16x16base.blb
32x32 Base|32x32base.blb
48x48 Base|48x48base.blb
64x64 Base|64x64base.blb
1x1x5|1x1x5.blb
1x2x5|1x2x5.blb
2x2x5|2x2x5.blb
4x Cube|4xcube.blb
8x Cube|8xcube.blb
16x Cube|16xcube.blb
32x Cube|32xcube.blb
64x Cube|64xcube.blb
64x Cube 1/4h|64xcube_quarter.blb
64x Cube 1/2h|64xcube_half.blb
64x Cube 3/4h|64xcube_threequarter.blb
64x64 Zone Cube|64x64zonecube.blb
16x32 Base|16x32base.blb
32x32 Road|32x32road.blb
32x32 Road C|32x32roadc.blb
32x32 Road T|32x32roadt.blb
32x32 Road X|32x32roadx.blb
Spawn Point|spawnpoint.blb
Music Brick|musicbrick.blb
1x2x5 Ladder Helper|1x2x5ladderhelper.blb
Plain Door|plaindoor.blb
House Door|housedoor.blb
Window Door|windowdoor.blb
Glassiest Door|glassiestdoor.blb
Teledoor|teledoor.blb
1x1 Round|1x1round.blb
1x1F Round|1x1fround.blb
2x2 Round|2x2round.blb
2x2F Round|2x2fround.blb
1x1 Cone|1x1cone.blb
2x2 Cone|2x2cone.blb
45° Ramp 1x|ramp45_1x.blb
45° Ramp 2x|ramp45_2x.blb
25° Ramp 2x|ramp25_2x.blb
45° Ramp 4x|ramp45_4x.blb
-45° Ramp 2x|ramp45_2x_inverted.blb
2x2 Pyramid|2x2pyramid.blb
2x2F Wedge|2x2fwedge.blb
2x2 Wedge|2x2wedge.blb
2x4F Wedge Right|2x4fwedgeright.blb
2x4F Wedge Left|2x4fwedgeleft.blb
1x1F Print|1x1fprint.blb
1x2F Print|1x2fprint.blb
2x2F Print|2x2fprint.blb
1x1 Print|1x1print.blb
2x2 Steps|2x2steps.blb
25° Ramp 1x|ramp25_1x.blb
25° Ramp 4x|ramp25_4x.blb
25° Ramp Corner|ramp25_corner.blb
-25° Ramp 1x|ramp25_1x_inverted.blb
-25° Ramp 2x|ramp25_2x_inverted.blb
-25° Ramp 4x|ramp25_4x_inverted.blb
-25° Ramp Corner|ramp25_corner_inverted.blb
45° Ramp Corner|ramp45_corner.blb
-45° Ramp 1x|ramp45_1x_inverted.blb
-45° Ramp 4x|ramp45_4x_inverted.blb
-45° Ramp Corner|ramp45_corner_inverted.blb
72° Ramp 1x|ramp72_1x.blb
72° Ramp 2x|ramp72_2x.blb
72° Ramp 4x|ramp72_4x.blb
72° Ramp Corner|ramp72_corner.blb
-72° Ramp 1x|ramp72_1x_inverted.blb
-72° Ramp 2x|ramp72_2x_inverted.blb
-72° Ramp 4x|ramp72_4x_inverted.blb
-72° Ramp Corner|ramp72_corner_inverted.blb
80° Ramp 1x|ramp80_1x.blb
80° Ramp 2x|ramp80_2x.blb
80° Ramp 4x|ramp80_4x.blb
80° Ramp Corner|ramp80_corner.blb
-80° Ramp 1x|ramp80_1x_inverted.blb
-80° Ramp 2x|ramp80_2x_inverted.blb
-80° Ramp 4x|ramp80_4x_inverted.blb
-80° Ramp Corner|ramp80_corner_inverted.blb
25° Center Diag Ramp 1x|ramp25_centerdiag.blb
25° Crest 1x|crest25_1x.blb
25° Crest 2x|crest25_2x.blb
25° Crest 4x|crest25_4x.blb
25° Crest End|crest25_end.blb
45° Crest 1x|crest45_1x.blb
45° Crest 2x|crest45_2x.blb
45° Crest 4x|crest45_4x.blb
45° Crest End|crest45_end.blb
25° Crest Corner|crest25_corner.blb
45° Crest Corner|crest45_corner.blb
45° Ramp 2x Print|ramp45_2x_print.blb
64x Ramp|64xramp.blb
64x Ramp 1/4h|64xramp_quarter.blb
64x Ramp 1/2h|64xramp_half.blb
64x Ramp 3/4h|64xramp_threequarter.blb
64x CornerC 1/4h|64xcornerc_quarter.blb
64x Wedge|64xwedge.blb
2x2 Disc|2x2disc.blb
2x2x2 Cone|2x2x2cone.blb
2x2 Corner|2x2corner.blb
1x4 Arch|1x4arch.blb
1x4 Arch Up|1x4archup.blb
1x6x1 Arch|1x6x1arch.blb
1x6x1 Arch Up|1x6x1archup.blb
1x8 Arch|1x8arch.blb
1x4x2 Bars|1x4x2bars.blb
1x4x5 Window|1x4x5window.blb
2x2x5 Lattice|2x2x5lattice.blb
1x4x4 Print|1x4x4print.blb
Poster 8x|poster8x.blb
Pine Tree|pinetree.blb
Treasure Chest|treasurechest.blb
Vehicle Spawn|vehiclespawn.blb
