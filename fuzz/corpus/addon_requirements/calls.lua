requireAddOn ( 'Cars' )
requireAddOn(name)
requireAddOn [[Boats]]
requireAddOn('a/b')
myrequireAddOn('Boats')
addons.requireAddOn('Trains')
requireAddOn('Split
')
requireAddOn('Cars', 'second')
requireAddOn