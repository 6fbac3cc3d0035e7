// dol
