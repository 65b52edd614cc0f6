// placeholder until the package's first source lands
