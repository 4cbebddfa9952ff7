datablock fxDTSBrickData(ReadyData)
{
	uiName = "Ready Again";
	brickFile = "./ready.blb";
};
