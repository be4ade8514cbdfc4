print("pkg init")
from . import sibling
name = "pkg"
