requireAddOn('Cars') -- requireAddOn('Boats')
--[[ requireAddOn('Boats') ]] requireAddOn 'Cars'
--[==[ ]] requireAddOn('Boats') ]==]
x = '--' requireAddOn("Trucks")
