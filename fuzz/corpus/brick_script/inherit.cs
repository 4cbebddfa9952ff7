datablock fxDTSBrickData(A)
{
	uiName = "A";
	brickFile = "./a.blb";
};
datablock fxDTSBrickData(B : a) {};
datablock fxDTSBrickData(C:B)
{
	uiName = "C"; // renamed
};
