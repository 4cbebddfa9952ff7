datablock fxDTSBrickData fxDTSBrickData(A) { uiName = "A"; };
datablock fxDTSBrickDatablock(B) { uiName = "B"; };
datablock AudioProfile(C) { fileName = "./c.wav"; };
