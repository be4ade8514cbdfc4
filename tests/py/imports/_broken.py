print("broken loading")
raise ValueError("broken on purpose")
