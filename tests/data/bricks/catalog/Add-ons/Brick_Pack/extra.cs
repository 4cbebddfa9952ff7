datablock fxDTSBrickData(PackExtraData)
{
	uiName = "Extra Round";
	brickFile = "./extra.blb";
	category = "Rounds";
};
