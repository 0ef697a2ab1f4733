x = "\a\b\f\n\r\t\v\\\"\x41\0677\300\z  
  end"
y = [==[
long ]] ]=] text]==]
-- comment
--[[ long
comment ]]
z = 'single'
