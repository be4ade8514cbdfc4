print("file gc loaded")
