# An uncaught exception prints its traceback through every frame and ends with status 1.
def inner(x):
    return x["key"]

def outer():
    print("before")
    return inner({})

outer()
print("not reached")
