// datablock fxDTSBrickData(CommentedData) { uiName = "No"; brickFile = "./extra.blb"; };
datablock AudioProfile(PackSound)
{
	fileName = "./sound.wav";
};

datablock fxDTSBrickData (PackBaseData)
{
	brickFile = "./base.blb";
	category = "Pack";
	subCategory = "Basics";
	uiName = "Pack Base";
	iconName = "./icons/base";
};

datablock fxDTSBrickData(PackChildData : PackBaseData)
{
	uiName = "Pack Child";
	BRICKFILE = "./child.blb";
};

datablock fxDTSBrickData(ArchData)
{
	brickFile = "Add-Ons\Brick_Arch\arch.blb";
	uiName = "Arch 1x6"; // a comment after the field
	category = "Arches";
};

datablock fxDTSBrickData(WheelData)
{
	brickFile = "Add-ons/Brick_Pack/base.blb";
	uiName = "Wheel Again";
	iconName = "./icons/wheel";
	vehiclePart = "Wheel";
	vehicleSpawn = "1";
	category = "Vehicle";
	subCategory = "Wheels";
};

datablock fxDTSBrickData(NoNameData)
{
	brickFile = "./child.blb";
};

datablock fxDTSBrickData(GhostData)
{
	uiName = "Ghost";
	brickFile = "./missing.blb";
};

datablock fxDTSBrickData(EscapeData)
{
	uiName = "Escape";
	brickFile = "../Brick_Off/off.blb";
};

datablock fxDTSBrickData(FlatData)
{
	uiName = "Flat 2x2";
	brickFile = "base/data/bricks/flats/2x2f.blb";
	category = "Plates";
};

datablock fxDTSBrickData(WedgeData)
{
	uiName = "Wedge";
	brickFile = "./wedge";
	category = "Wedges";
};

datablock fxDTSBrickData(NumberData)
{
	uiName = "Numbered";
	brickFile = "./number.blb";
	category = 5;
};

datablock fxDTSBrickData(SpawnData)
{
	uiName = "Spawn Pad";
	brickFile = "./spawn.blb";
	vehicleSpawn = "true";
	category = "Special"
};

datablock fxDTSBrickData(SlopeData)
{
	uiName = "Slope";
	brickFile = "./ramp.blb";
	category = "Alpha";
};

function SlopeData::onPlant(%this, %obj)
{
	echo("datablock");
}
