leaf_value = "leaf"
