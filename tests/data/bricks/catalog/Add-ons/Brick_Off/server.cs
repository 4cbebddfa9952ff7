datablock fxDTSBrickData(OffData)
{
	uiName = "Off";
	brickFile = "./off.blb";
};
