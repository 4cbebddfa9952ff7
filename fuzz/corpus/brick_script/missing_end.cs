datablock fxDTSBrickData(A)
{
	uiName = "A";
	brickFile = "./a.blb";
