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
