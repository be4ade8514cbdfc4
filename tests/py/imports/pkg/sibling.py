print("sibling loading")
what = "sibling"
