// placeholder until the area's first source lands
