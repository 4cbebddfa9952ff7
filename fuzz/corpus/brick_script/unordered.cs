datablock fxDTSBrickData }{ )(
datablock fxDTSBrickData(B) { uiName = "B"; };
