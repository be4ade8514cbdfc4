print("helper loading")
value = 42
def double(x):
    return 2 * x
_private = "hidden"
