2x2 Round|2x2round.BLB
Plain 1x1|1x1.blb
no bar here
Unknown|nothere.blb
Hidden|hidden.blb
Café|cafe.blb
ramp|ramp2.blb
