print("file errno loaded")
marker = "from the file"
