local s = [[ -- ]] requireAddOn('Cars')
print([==[requireAddOn 'Planes' ]] ]==])
local e = "a\"-- requireAddOn('Quoted')"
