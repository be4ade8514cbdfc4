from .. import sibling as up
from .leaf import leaf_value
