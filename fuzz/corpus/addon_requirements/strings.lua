'unterminated -- requireAddOn('Boats')
requireAddOn('Cars')
"escaped \
line -- requireAddOn('Kept')"
