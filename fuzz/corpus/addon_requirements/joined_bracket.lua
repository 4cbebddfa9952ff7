[--[[x]][' ]] --b' requireAddOn('Joined')
