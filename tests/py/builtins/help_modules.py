# help("modules"): the names of both built-in tables, sorted, in four columns of 18.
# The expected output lists the firmware's modules: adding one changes it.
help("modules")
